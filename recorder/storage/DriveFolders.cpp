// The recording folder tree of a drive: paths, listings, the oldest and newest
// hour of a channel, and removals.
//
// Only folders whose names are all digits count as tree levels (year four
// digits, month, day and hour two, tracks four or more), and they are ordered
// by number. Anything else (a stray file, "lost+found", an out-of-range date)
// is passed over, and so is a level folder left empty, so that debris never
// stops the overwrite of old hours for good.
#include "recorder/storage/Drive.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

#include "common/Log.h"
#include "platform/Time.h"

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogError;
using common::kLogInfo;

namespace {

// A tree-level folder with the number its name parses to. Sorting goes by number, then by path, so
// names with the same number keep a fixed order; for example, track folders "0005" and "00005"
// both parse to 5.
struct NumberedFolder {
    int64_t number;
    fs::path path;
};

// Bounds on one tree level's folder name. A name counts only when its length lies within the
// length bounds and its value lies within the value bounds.
struct Digits {
    size_t minLength;
    size_t maxLength;
    int64_t minValue;
    int64_t maxValue;
};

constexpr Digits kYear{4, 4, 1970, 9999};
constexpr Digits kMonth{2, 2, 1, 12};
constexpr Digits kDay{2, 2, 1, 31};
constexpr Digits kHour{2, 2, 0, 23};
// Track names have no upper length limit, but the value is capped at INT_MAX, so the cast to int
// in ListTrackIds cannot overflow. A name too long for int64_t fails in from_chars with
// result_out_of_range and is skipped.
constexpr Digits kTrack{4, SIZE_MAX, 0, INT_MAX};

// Both errors mean the folder holds nothing: either the path is absent, or a part of it is a file.
bool Missing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Parses a level name, or answers empty. With kMonth, "07" gives 7, while "7" (too short), "13"
// (out of range) and "1a" (stop != end) are refused. from_chars skips no spaces.
std::optional<int64_t> FolderNumber(const std::string& name, const Digits& digits) {
    if (name.size() < digits.minLength || name.size() > digits.maxLength) return std::nullopt;
    int64_t value = 0;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data(), end, value);
    // from_chars accepts a leading '-' for signed types, so signed names are refused here before
    // the range check.
    if (error != std::errc() || stop != end || name.front() == '-' || name.front() == '+') {
        return std::nullopt;
    }
    if (value < digits.minValue || value > digits.maxValue) return std::nullopt;
    return value;
}

// The folders in `folder` named as `digits` say, in ascending order of their
// numbers. A missing folder holds none; any other error throws.
std::vector<NumberedFolder> NumberedFolders(const fs::path& folder, const Digits& digits) {
    std::vector<NumberedFolder> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        // is_directory with an error code answers false when the entry's type cannot be read, so
        // such entries are skipped rather than thrown.
        if (!it->is_directory(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (const auto number = FolderNumber(name, digits)) found.push_back({*number, it->path()});
    }
    // The error, if any, comes from opening or stepping the iterator. A missing folder yields what
    // was gathered (nothing, when it was absent from the start).
    if (error && !Missing(error)) throw fs::filesystem_error("Failed to list", folder, error);
    std::sort(found.begin(), found.end(), [](const NumberedFolder& a, const NumberedFolder& b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    return found;
}

// Whether `folder` holds a folder; a missing folder holds none, other errors throw.
bool HoldsFolder(const fs::path& folder) {
    // Any subfolder counts, numbered or not, while files are ignored. RemoveEmptyFolder relies on
    // this.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) return true;
    }
    if (error && !Missing(error)) throw fs::filesystem_error("Failed to list", folder, error);
    return false;
}

// Gregorian rule, used to skip date folders that cannot exist: 2000 is leap (29), 2100 is not
// (28). Month is 1..12 because kMonth already bounds it.
int DaysInMonth(int64_t year, int64_t month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Zero-pads to two digits: 5 becomes "05". Callers pass only month, day and hour values.
std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// NumberedFolders answers ascending, so reversing it walks newest first.
void InOrder(std::vector<NumberedFolder>& folders, bool newest) {
    if (newest) std::reverse(folders.begin(), folders.end());
}

}  // namespace

fs::path Drive::GetChannelPath(const std::string& channelId) const {
    // An empty path means "no such folder" to every caller. Builders therefore need no logging;
    // CheckChannelId is the variant that logs.
    if (rootPath_.empty() || !IsValidChannelId(channelId)) return {};
    return rootPath_ / channelId;
}

fs::path Drive::GetYearPath(const std::string& channelId, int64_t time) const {
    const fs::path channel = GetChannelPath(channelId);
    if (channel.empty()) return {};
    // Each level re-derives its part from `time` in UTC, so every path of one `time` shares the
    // same hour.
    return channel / std::to_string(platform::UtcTime(time).tm_year + 1900);
}

fs::path Drive::GetMonthPath(const std::string& channelId, int64_t time) const {
    const fs::path year = GetYearPath(channelId, time);
    if (year.empty()) return {};
    return year / TwoDigits(platform::UtcTime(time).tm_mon + 1);
}

fs::path Drive::GetDayPath(const std::string& channelId, int64_t time) const {
    const fs::path month = GetMonthPath(channelId, time);
    if (month.empty()) return {};
    return month / TwoDigits(platform::UtcTime(time).tm_mday);
}

fs::path Drive::GetHourPath(const std::string& channelId, int64_t time) const {
    const fs::path day = GetDayPath(channelId, time);
    if (day.empty()) return {};
    return day / TwoDigits(platform::UtcTime(time).tm_hour);
}

fs::path Drive::GetTrackPath(const std::string& channelId, int64_t time, int trackId) const {
    const fs::path hour = GetHourPath(channelId, time);
    if (hour.empty()) return {};
    char track[16];
    // %04d pads to at least four digits: 7 becomes "0007", 12345 stays "12345". These are the
    // names kTrack reads back.
    std::snprintf(track, sizeof track, "%04d", trackId);
    return hour / track;
}

std::string Drive::GetHourKey(const std::string& channelId, int64_t time) const {
    const fs::path hour = GetHourPath(channelId, time);
    // An empty key, not one derived from an empty path, when the id or root is refused.
    return hour.empty() ? std::string() : HourFolderKey(hour);
}

void Drive::ListChannels(std::vector<std::string>& channelIds) const {
    std::vector<std::string> found;
    // On any error, whatever was found before it is still sorted and appended after the caller's
    // existing entries.
    try {
        std::error_code error;
        fs::directory_iterator it(rootPath_, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code typeError;
            if (!it->is_directory(typeError)) continue;
            std::string name = it->path().filename().string();
            // Only names that would pass as channel ids are listed, so callers can pass them back
            // to the path builders.
            if (IsValidChannelId(name)) found.push_back(std::move(name));
        }
        if (error && !Missing(error))
            throw fs::filesystem_error("Failed to list", rootPath_, error);
    } catch (const std::exception& e) {
        OLOG(kLogError) << "Drive[" << name_ << "], Error: " << e.what();
    }
    std::sort(found.begin(), found.end());
    channelIds.insert(channelIds.end(), found.begin(), found.end());
}

void Drive::ListTrackIds(const fs::path& hourFolder, std::set<int>& trackIds) const {
    try {
        for (const auto& track : NumberedFolders(hourFolder, kTrack)) {
            // The set merges duplicate numbers such as "0005" and "00005".
            trackIds.insert(static_cast<int>(track.number));
        }
    } catch (const std::exception& e) {
        OLOG(kLogError) << "Drive[" << name_ << "], Error: " << e.what();
    }
}

bool Drive::HasChannelFolder(const std::string& channelId) const {
    const fs::path channel = GetChannelPath(channelId);
    std::error_code error;
    // Any entry at that path counts, not only a folder. An error reading it answers false.
    return !channel.empty() && fs::exists(channel, error);
}

bool Drive::FolderHasFolders(const fs::path& folder) const {
    // An empty path comes from a refused id or a drive without root; it holds nothing.
    if (folder.empty()) return false;
    try {
        return HoldsFolder(folder);
    } catch (const std::exception& e) {
        OLOG(kLogError) << "Drive[" << name_ << "], Error: " << e.what();
        return false;
    }
}

bool Drive::ChannelHasFolders(const std::string& channelId) const {
    return FolderHasFolders(GetChannelPath(channelId));
}

bool Drive::YearHasFolders(const std::string& channelId, int64_t time) const {
    return FolderHasFolders(GetYearPath(channelId, time));
}

bool Drive::MonthHasFolders(const std::string& channelId, int64_t time) const {
    return FolderHasFolders(GetMonthPath(channelId, time));
}

bool Drive::DayHasFolders(const std::string& channelId, int64_t time) const {
    return FolderHasFolders(GetDayPath(channelId, time));
}

// Descends year, month and day in the chosen direction and stops at the first valid day holding an
// hour folder. That day's lowest or highest hour is used. Example: with 2023/12/31/22 and
// 2024/01/02/05 and /07, oldest gives 2023-12-31 22:00 and newest gives 2024-01-02 07:00. Errors
// are not caught here.
int64_t Drive::FindHour(const std::string& channelId, bool newest) const {
    const fs::path channel = GetChannelPath(channelId);
    if (channel.empty()) return 0;
    auto years = NumberedFolders(channel, kYear);
    InOrder(years, newest);
    for (const auto& year : years) {
        auto months = NumberedFolders(year.path, kMonth);
        InOrder(months, newest);
        for (const auto& month : months) {
            auto days = NumberedFolders(month.path, kDay);
            InOrder(days, newest);
            for (const auto& day : days) {
                // Skips names such as day 30 in February, so the conversion never rolls over into
                // the next month.
                if (day.number > DaysInMonth(year.number, month.number)) continue;
                const auto hours = NumberedFolders(day.path, kHour);
                if (hours.empty()) continue;
                // Zeroed minutes and seconds make the answer the hour's start.
                std::tm utc{};
                utc.tm_year = static_cast<int>(year.number) - 1900;
                utc.tm_mon = static_cast<int>(month.number) - 1;
                utc.tm_mday = static_cast<int>(day.number);
                utc.tm_hour = static_cast<int>(newest ? hours.back().number : hours.front().number);
                return platform::FromUtcTime(utc);
            }
        }
    }
    return 0;
}

std::optional<Drive::DayHours> Drive::FirstDayAfter(const std::string& channelId,
                                                    int64_t after) const {
    const fs::path channel = GetChannelPath(channelId);
    if (channel.empty()) return std::nullopt;
    // The calendar day of `after`; all zero from the oldest on.
    int64_t afterYear = 0;
    int64_t afterMonth = 0;
    int64_t afterDay = 0;
    // With a negative `after` the bounds stay zero. Every year folder (at least 1970) then passes,
    // and no day is filtered.
    if (after >= 0) {
        const std::tm utc = platform::UtcTime(after);
        afterYear = utc.tm_year + 1900;
        afterMonth = utc.tm_mon + 1;
        afterDay = utc.tm_mday;
    }
    // Years ascend, and each deeper level is filtered only while its parents equal the day of
    // `after`. A later month therefore admits all of its days.
    for (const auto& year : NumberedFolders(channel, kYear)) {
        if (year.number < afterYear) continue;
        const bool sameYear = year.number == afterYear;
        for (const auto& month : NumberedFolders(year.path, kMonth)) {
            if (sameYear && month.number < afterMonth) continue;
            const bool sameMonth = sameYear && month.number == afterMonth;
            for (const auto& day : NumberedFolders(month.path, kDay)) {
                // The `<=` excludes the day of `after` itself, whatever its hour. Example: `after`
                // at 2024-03-15 10:00 first considers 2024/03/16.
                if (sameMonth && day.number <= afterDay) continue;
                if (day.number > DaysInMonth(year.number, month.number)) continue;
                const auto hours = NumberedFolders(day.path, kHour);
                if (hours.empty()) continue;
                std::tm utc{};
                utc.tm_year = static_cast<int>(year.number) - 1900;
                utc.tm_mon = static_cast<int>(month.number) - 1;
                utc.tm_mday = static_cast<int>(day.number);
                DayHours found;
                found.day = platform::FromUtcTime(utc);
                for (const auto& hour : hours)
                    found.hours.push_back(found.day + hour.number * 3600);
                return found;
            }
        }
    }
    return std::nullopt;
}

int64_t Drive::GetOldestTime(const std::string& channelId) const {
    return FindHour(channelId, false);
}

int64_t Drive::GetNewestTime(const std::string& channelId) const {
    return FindHour(channelId, true);
}

// A folder that another removal takes away meanwhile (or took before) is
// gone as asked: no error.
void Drive::RemoveFolder(const fs::path& folder, const char* what) const {
    // exists without an error code throws on a failure other than absence. The log line comes
    // before removal and names the caller through `what`.
    if (folder.empty() || !fs::exists(folder)) return;
    OLOG(kLogInfo) << "Drive[" << name_ << "], " << what << " Path = " << Quoted(folder);
    std::error_code error;
    fs::remove_all(folder, error);
    if (error && !Missing(error)) throw fs::filesystem_error("cannot remove all", folder, error);
}

void Drive::RemoveChannel(const std::string& channelId) {
    // A refused id is logged by CheckChannelId and removes nothing, without throwing.
    if (CheckChannelId(channelId)) RemoveFolder(GetChannelPath(channelId), "RemvoeChannel");
}

void Drive::RemoveHour(const std::string& channelId, int64_t time) {
    // Takes the whole hour folder, every track folder in it included.
    if (CheckChannelId(channelId)) RemoveFolder(GetHourPath(channelId, time), "RemoveHour");
}

bool Drive::RemoveEmptyFolder(const std::string& channelId, int64_t time) {
    if (!CheckChannelId(channelId)) return true;
    // Day, then month, then year: removing the day can leave the month without folders, and so on
    // up. Example: when 2024/03/16 is the only day in the only month, all three go.
    for (const fs::path& folder : {GetDayPath(channelId, time), GetMonthPath(channelId, time),
                                   GetYearPath(channelId, time)}) {
        // A level holding only files counts as empty and is removed with those files. A stray
        // subfolder such as "lost+found" keeps the level. This answers true on each path shown;
        // errors throw.
        if (!folder.empty() && fs::exists(folder) && !HoldsFolder(folder)) {
            RemoveFolder(folder, "RemoveEmptyFolder");
        }
    }
    return true;
}

}  // namespace orvale::recorder
