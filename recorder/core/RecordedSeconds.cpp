// The seconds a channel already holds in one hour, for a program that must
// not store a second over another recording of it (the converter): every
// drive of the engine, every track folder of the hour, the normal profile's
// index rows, each with where its key frame's bytes lie.
#include <set>

#include "common/Log.h"
#include "recorder/core/ChannelIdCheck.h"
#include "recorder/core/MediaRecorderImpl.h"
#include "recorder/core/RegistryWalk.h"
#include "recorder/storage/Drive.h"
#include "recorder/store/FrameRecord.h"
#include "recorder/store/HourlyDatabase.h"
#include "recorder/store/IndexFile.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogWarning;

namespace {

constexpr int64_t kHour = 3600;

// False when the hour's index exists but could not be read. An hour another
// process holds is not waited for: it refuses this process's writes too.
bool AddTrackSeconds(const fs::path& track, int64_t hour, std::vector<recorded_second_s>& seconds) {
    const fs::path path = track / IndexFile::MakeFileName(hour);
    std::error_code error;
    if (!fs::exists(path, error)) return !error;
    try {
        const HourFileUse use(path);
        const auto db = OpenHourlyDatabaseForReading(path);
        db->setBusyTimeout(0);
        SQLite::Statement rows(*db, "SELECT UTC, NAME, OFFSET, SIZE FROM [T_INDEX]");
        while (rows.executeStep()) {
            const int64_t time = rows.getColumn(0).getInt64();
            const std::string name = rows.getColumn(1).getString();
            if (time < hour || time >= hour + kHour || name.empty()) continue;
            // A record: its header, the video frame's fields, then the frame.
            const auto offset = static_cast<uint64_t>(rows.getColumn(2).getInt64());
            seconds.push_back({time, (track / name).string(),
                               offset + kRecordHeaderSize + kVideoInfoLength,
                               static_cast<uint32_t>(rows.getColumn(3).getInt64())});
        }
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogWarning) << "The seconds already recorded cannot be read. path = " << path << ", "
                          << e.what();
        return false;
    }
}

}  // namespace

bool MediaRecorderImpl::GetRecordedSeconds(const std::string& channelId, int64_t time,
                                           std::vector<recorded_second_s>& seconds) {
    if (!CheckChannelId(channelId, "GetRecordedSeconds")) return false;
    const int64_t hour = time - (time % kHour + kHour) % kHour;
    bool whole = true;
    const size_t failed =
        WalkRegistry(*drives_, "GetRecordedSeconds", [&](const std::shared_ptr<Drive>& drive) {
            const fs::path hourFolder = drive->GetHourPath(channelId, hour);
            if (hourFolder.empty()) return;
            std::set<int> tracks;
            drive->ListTrackIds(hourFolder, tracks);
            for (const int track : tracks) {
                whole =
                    AddTrackSeconds(drive->GetTrackPath(channelId, hour, track), hour, seconds) &&
                    whole;
            }
        });
    return whole && failed == 0;
}

}  // namespace orvale::recorder
