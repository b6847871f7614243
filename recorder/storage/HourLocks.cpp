/*
 * Gives each hour of a recording tree one byte in a lock file at the tree's root, and holds shared
 * locks on those bytes while this process uses the hours, so that deletions in any process see
 * them. HourMarkPlaceOf reads the key from its hour folder up to the root and packs channel and
 * hour into the byte. MarkHourInUse and UnmarkHourInUse go through one process-wide HourMarks
 * registry, which counts users per byte and holds a single lock per byte. HourDeletion::Take first
 * tries the byte exclusively without waiting, then looks for a held data file; the object it
 * returns keeps the byte until destroyed.
 */
#include "recorder/storage/HourLocks.h"

#include <charconv>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "common/Log.h"
#include "platform/ByteLockFile.h"
#include "platform/FileLock.h"
#include "platform/Time.h"

namespace orvale::recorder {

namespace fs = std::filesystem;
using platform::ByteLockFile;

namespace {

constexpr const char* kLockFileName = ".hours-in-use";
// Hours since 1970 take the low bits (478 years); the channel's hash the
// bits above.
constexpr int kHourBits = 22;
// With 2^20 slots above the 22 hour bits, every byte lies below 2^42, so it stays positive as an
// int64_t offset.
constexpr uint64_t kChannelSlots = 1ULL << 20;

// Accepts exactly `length` decimal digits: with length 2, "07" gives 7, while "7", "7x" and "-7"
// give nothing.
std::optional<int> Number(const std::string& text, size_t length) {
    if (text.size() != length) return std::nullopt;
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    return value;
}

uint64_t ChannelSlot(const std::string& channel) {
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : channel) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash % kChannelSlots;
}

// The marks this process holds, by lock file: one open file each, and per
// byte the number of users and whether the lock is had.
class HourMarks {
  public:
    static HourMarks& Instance() {
        static HourMarks marks;
        return marks;
    }

    void Mark(const HourMarkPlace& place) {
        std::lock_guard lock(mutex_);
        File& file = files_[place.lockFile];
        Byte& byte = file.bytes[place.byte];
        // Users are counted even when no lock is had, so each Unmark finds the count it lowers.
        ++byte.users;
        // One lock per byte, however many users share it.
        if (byte.locked) return;
        if (!file.lock) file.lock = ByteLockFile::Open(place.lockFile);
        if (!file.lock) return;  // no recording root: nothing to share
        // The try does not wait; when it is refused (a deletion holds the byte), `locked` stays
        // false and the next Mark of this byte tries again.
        byte.locked = file.lock->TryShare(place.byte) == ByteLockFile::Outcome::kTaken;
    }

    void Unmark(const HourMarkPlace& place) {
        std::lock_guard lock(mutex_);
        const auto file = files_.find(place.lockFile);
        if (file == files_.end()) return;
        const auto byte = file->second.bytes.find(place.byte);
        if (byte == file->second.bytes.end()) return;
        if (--byte->second.users > 0) return;
        if (byte->second.locked && file->second.lock) file->second.lock->Release(place.byte);
        file->second.bytes.erase(byte);
        // The open file goes with the last mark: a drive let go of keeps none.
        if (file->second.bytes.empty()) files_.erase(file);
    }

  private:
    struct Byte {
        int users = 0;
        bool locked = false;
    };
    struct File {
        std::unique_ptr<ByteLockFile> lock;
        std::map<int64_t, Byte> bytes;
    };

    std::mutex mutex_;
    std::map<fs::path, File> files_;
};

// Whether a writer (of any process) holds one of the hour's data files.
bool DataFileHeld(const fs::path& hourFolder) {
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder end the walk quietly, which
    // counts as no writer.
    for (fs::directory_iterator track(hourFolder, error);
         !error && track != fs::directory_iterator(); track.increment(error)) {
        std::error_code inner;
        if (!track->is_directory(inner)) continue;
        for (fs::directory_iterator file(track->path(), inner);
             !inner && file != fs::directory_iterator(); file.increment(inner)) {
            const std::string extension = file->path().extension().string();
            // Only the two data-file kinds are tried; any other file in a track folder is ignored.
            if (extension != ".kvthdt" && extension != ".kvtldt") continue;
            std::unique_ptr<platform::FileLock> lock;
            if (platform::FileLock::TryTake(file->path(), false, lock) ==
                platform::FileLock::Outcome::kHeld) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<HourMarkPlace> HourMarkPlaceOf(const std::string& hourKey) {
    fs::path path(hourKey);
    // The key is read from its end: hour, day, month and year folders, then the channel folder,
    // whose parent is the root.
    const auto hour = Number(path.filename().string(), 2);
    path = path.parent_path();
    const auto day = Number(path.filename().string(), 2);
    path = path.parent_path();
    const auto month = Number(path.filename().string(), 2);
    path = path.parent_path();
    const auto year = Number(path.filename().string(), 4);
    path = path.parent_path();
    const std::string channel = path.filename().string();
    const fs::path root = path.parent_path();
    if (!hour || !day || !month || !year || channel.empty() || root.empty() || *hour > 23 ||
        *day < 1 || *day > 31 || *month < 1 || *month > 12 || *year < 1970) {
        return std::nullopt;
    }
    std::tm utc{};
    utc.tm_year = *year - 1900;
    utc.tm_mon = *month - 1;
    utc.tm_mday = *day;
    utc.tm_hour = *hour;
    const int64_t hours = platform::FromUtcTime(utc) / 3600;
    if (hours < 0) return std::nullopt;
    // The hour's low 22 bits go under the channel's slot: slot 3 and hour 100000 since 1970 give
    // (3 << 22) | 100000 = 12682912.
    const auto byte =
        static_cast<int64_t>((ChannelSlot(channel) << kHourBits) |
                             (static_cast<uint64_t>(hours) & ((1ULL << kHourBits) - 1)));
    return HourMarkPlace{root / kLockFileName, byte};
}

void MarkHourInUse(const std::string& hourKey) {
    try {
        if (const auto place = HourMarkPlaceOf(hourKey)) HourMarks::Instance().Mark(*place);
    } catch (const std::exception& e) {
        // The hour is still counted in this process.
        OLOG(common::kLogError) << "Failed to mark an hour in use. Path = " << hourKey
                                << ", Exception: " << e.what();
    }
}

void UnmarkHourInUse(const std::string& hourKey) {
    try {
        if (const auto place = HourMarkPlaceOf(hourKey)) HourMarks::Instance().Unmark(*place);
    } catch (const std::exception& e) {
        OLOG(common::kLogError) << "Failed to unmark an hour in use. Path = " << hourKey
                                << ", Exception: " << e.what();
    }
}

HourDeletion::HourDeletion(std::unique_ptr<ByteLockFile> file, int64_t byte)
    : file_(std::move(file)), byte_(byte) {}

HourDeletion::~HourDeletion() {
    // Only a deletion that opened the lock file releases the byte.
    if (file_) file_->Release(byte_);
}

std::unique_ptr<HourDeletion> HourDeletion::Take(const std::string& hourKey,
                                                 const fs::path& hourFolder) {
    std::unique_ptr<ByteLockFile> file;
    int64_t byte = 0;
    // A key that names no hour skips the byte and leaves `file` empty, so only the writer locks
    // decide.
    if (const auto place = HourMarkPlaceOf(hourKey)) {
        byte = place->byte;
        file = ByteLockFile::Open(place->lockFile);
        // A lock file that cannot be had (an unreadable root) leaves the
        // writer locks to decide.
        if (file && file->TryExclusive(byte) == ByteLockFile::Outcome::kHeld) {
            OLOG(common::kLogDebug) << "An hour marked in use stays. Path = " << hourFolder;
            return nullptr;
        }
    }
    // Looked for after the byte is tried, so a marked hour is refused without walking its folder.
    if (DataFileHeld(hourFolder)) {
        OLOG(common::kLogDebug) << "An hour whose data file a writer holds stays. Path = "
                                << hourFolder;
        return nullptr;
    }
    // The constructor is private: only this path, past both checks, builds a deletion.
    return std::unique_ptr<HourDeletion>(new HourDeletion(std::move(file), byte));
}

}  // namespace orvale::recorder
