/*
 * Wraps one volume named by a drive letter: the paths of its recording folder and operation
 * database, its free space above a kept minimum, and per-channel reservations of that space.
 * EnumerateLocalDrives lists fixed, non-USB volumes as candidate drives. Writers are made through
 * MakeWriter, which under mutex_ checks the channel id and the room left to the channel, opens the
 * file through a callback, then sets the channel's reservation again. ChangeStatus clears every
 * reservation under the same lock whenever it sets any status but allocate. The operation database
 * is opened on first use, always under mutex_.
 */
#include "recorder/storage/Drive.h"

#include <algorithm>
#include <exception>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string_view>

#include <boost/locale/encoding_utf.hpp>

#include "common/GlobalNames.h"
#include "common/Log.h"
#include "platform/ErrorText.h"
#include "platform/VolumeProvider.h"

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogDebug;
using common::kLogError;
using common::kLogFatal;
using common::kLogInfo;
using common::kLogWarning;

namespace {

// A drive holding "PostgreSQL" at its root shares the volume with a database
// server, which needs this much room of its own.
constexpr uint64_t kPostgresFreeSpace = 0x1680000000ULL;  // 90 GiB
constexpr const char* kPostgresName = "PostgreSQL";
// The most a channel keeps reserved on a drive for its next files.
constexpr int64_t kMaxReservation = 0x6400000;  // 100 MiB
// The longest channel id accepted as one folder name.
constexpr size_t kMaxFolderName = 255;

}  // namespace

std::string Drive::Quoted(const fs::path& path) {
    std::ostringstream text;
    // Quotes with '"' and escapes embedded quotes and ampersands with '&', so a"b becomes "a&"b".
    text << std::quoted(path.string(), '"', '&');
    return text.str();
}

// Appends to `drives`. Each listed volume becomes a drive named by its letter, starting as type
// none and status release.
void Drive::EnumerateLocalDrives(std::vector<media_drive_s>& drives, uint64_t minFreeBytes) {
    const auto provider = platform::CurrentVolumeProvider();
    for (const auto& volume : provider->ListVolumes()) {
        media_drive_s drive{std::string(1, volume.letter), MEDIA_DRIVE_TYPE_NONE,
                            MEDIA_DRIVE_STATUS_RELEASE, 0};
        // Volumes that are not fixed, and USB ones, never join the list.
        if (volume.kind != platform::VolumeKind::kFixed) {
            OLOG(kLogDebug) << "Drive[" << volume.root << "]"
                            << "Default";
            continue;
        }
        drive.type = MEDIA_DRIVE_TYPE_FIXED;
        drive.busType = volume.busType;
        if (volume.busType == platform::kBusUsb) {
            OLOG(kLogInfo) << "Drive[" << volume.root << "]"
                           << "USB TYPE";
            continue;
        }
        // The system disk stays one even when its size cannot be read, so it is
        // never taken for a new recording drive.
        if (volume.systemDisk) drive.status = MEDIA_DRIVE_STATUS_SYSTEM_DISK;
        platform::VolumeSpace space;
        // A failed space query is only logged: the volume is still listed, with its size
        // unchecked.
        if (const int error = provider->GetSpace(volume.letter, space); error != 0) {
            OLOG(kLogWarning) << "warning " << platform::ErrorText(error);
        } else if (!volume.systemDisk && space.total < minFreeBytes) {
            OLOG(kLogInfo) << "Drive[" << volume.root << "]"
                           << "Fixed Type totalNumberOfBytes < (unsigned long long)(minFreeBytes)"
                           << space.total;
            continue;
        }
        drives.push_back(std::move(drive));
    }
}

bool Drive::IsValidChannelId(const std::string& channelId) {
    // Accepts 1 to 255 characters that name a single folder inside the recording folder.
    if (channelId.empty() || channelId.size() > kMaxFolderName) return false;
    if (channelId == "." || channelId == "..") return false;
    // The view has length 3 so that NUL itself is among the refused characters; a plain string
    // literal would end at it.
    return channelId.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

Drive::Drive(const media_drive_s& drive, uint64_t minFreeSpace)
    : name_(drive.name),
      type_(drive.type),
      busType_(drive.busType),
      status_(drive.status),
      minFreeSpace_(minFreeSpace),
      operationDatabase_(std::make_shared<OperationDatabase>()),
      writeCommands_(std::make_shared<WriteCommandHandler>()),
      readCommands_(std::make_shared<ReadCommandHandler>()) {
    // A name that is not a single letter from A to Z leaves volumeRoot_, rootPath_ and
    // operationPath_ empty, so the folder never exists and cannot be created.
    if (Letter() != 0) volumeRoot_ = platform::CurrentVolumeProvider()->RootFolder(Letter());
    if (!volumeRoot_.empty()) {
        rootPath_ = fs::path(volumeRoot_) / common::kRecordDataFolder;
        operationPath_ = rootPath_ / common::kOperationFileName;
    }
}

Drive::~Drive() = default;

std::shared_ptr<Drive> MakeDrive(const media_drive_s& drive, uint64_t minFreeSpace) {
    return std::make_shared<Drive>(drive, minFreeSpace);
}

char Drive::Letter() const {
    // Only a single upper-case letter counts; "c" or "C:" gives no letter.
    if (name_.size() != 1 || name_[0] < 'A' || name_[0] > 'Z') return '\0';
    return name_[0];
}

media_drive_s Drive::GetRecord() const {
    return media_drive_s{name_, type_, status_.load(), busType_};
}

uint64_t Drive::GetMinFreeSize() const {
    std::error_code error;
    // A "PostgreSQL" entry at the volume root replaces the configured minimum with 90 GiB; this is
    // checked on each call.
    if (!volumeRoot_.empty() && fs::exists(fs::path(volumeRoot_) / kPostgresName, error)) {
        return kPostgresFreeSpace;
    }
    return minFreeSpace_.load();
}

void Drive::ChangeStatus(uint32_t status) {
    // exchange swaps in the new status and returns the old one for the log line in one atomic
    // step.
    const uint32_t old = status_.exchange(status);
    OLOG(kLogInfo) << "Drive[" << name_ << "], Change the status From (" << old << ") To ("
                   << status << ")";
    // Any status but allocate drops every reservation; allocate instead makes the recording folder
    // when it is missing.
    if (status != MEDIA_DRIVE_STATUS_ALLOCATE) {
        // Under the factories' lock, so that no reservation made meanwhile survives.
        std::lock_guard lock(mutex_);
        reservations_.Clear();
        return;
    }
    std::error_code error;
    if (!fs::is_directory(rootPath_, error) && CreateRootDirectory()) {
        OLOG(kLogInfo) << "Drive[" << name_
                       << "], Created a root directory. path = " << Quoted(rootPath_);
    }
}

bool Drive::CreateRootDirectory() {
    std::error_code error;
    if (rootPath_.empty() || !platform::CurrentVolumeProvider()->IsPresent(Letter())) {
        error = std::make_error_code(std::errc::no_such_device);
    } else {
        const bool made = fs::create_directories(rootPath_, error);
        // create_directories reports false with no error when the folder was already there, so the
        // result is false without a log in that case.
        if (!error) return made;
    }
    OLOG(kLogFatal) << "Drive[" << name_
                    << "], Failed to create a root directory error = " << error.message();
    return false;
}

int Drive::QuerySpace(platform::VolumeSpace& space) const {
    // Gives ENODEV for a drive with no letter.
    if (Letter() == 0) return ENODEV;
    return platform::CurrentVolumeProvider()->GetSpace(Letter(), space);
}

uint64_t Drive::GetCapacity() const {
    platform::VolumeSpace space;
    if (const int error = QuerySpace(space); error != 0) {
        OLOG(kLogError) << "Drive[" << name_
                        << "], Failed to get a space of drvie. name = " << name_
                        << ", error = " << platform::ErrorText(error);
        // A failed query reads as a capacity of 0 after a log line.
        return 0;
    }
    return space.total;
}

void Drive::GetSpace(media_drive_info_s& info) const {
    // Reset first, so a failed query leaves all three counts at 0.
    info = media_drive_info_s{};
    platform::VolumeSpace space;
    if (const int error = QuerySpace(space); error != 0) {
        OLOG(kLogError) << "Drive[" << name_
                        << "], Failed to get a space of drvie. name = " << name_
                        << ", error = " << platform::ErrorText(error);
        return;
    }
    // Clamped at 0 should the volume report more available than total.
    const uint64_t used = space.total > space.available ? space.total - space.available : 0;
    // Bytes become MiB by dropping the low 20 bits, so 1.5 MiB shows as 1.
    info.freeMB = static_cast<uint32_t>(space.available >> 20);
    info.usedMB = static_cast<uint32_t>(used >> 20);
    info.totalMB = static_cast<uint32_t>(space.total >> 20);
}

bool Drive::RootFolderExists() const {
    std::error_code error;
    return !rootPath_.empty() && platform::CurrentVolumeProvider()->IsPresent(Letter()) &&
           fs::is_directory(rootPath_, error);
}

bool Drive::OpenOperationDatabase() {
    // Opened once. A failed open leaves operationOpened_ false, so the next call tries again;
    // every caller holds mutex_.
    if (operationOpened_) return true;
    std::wstring path;
    try {
        // The database layer takes wide paths; it writes them back as UTF-8.
        path = boost::locale::conv::utf_to_utf<wchar_t>(operationPath_.string(),
                                                        boost::locale::conv::stop);
    } catch (const std::exception& e) {
        OLOG(kLogError) << "Drive[" << name_ << "], Error: " << e.what()
                        << ". path = " << Quoted(operationPath_);
        return false;
    }
    operationOpened_ = operationDatabase_->Open(std::move(path));
    return operationOpened_;
}

bool Drive::GetTrackId(int& trackId) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    // The getters need the database file to exist already; SetTrackId and SetLastTime need only
    // the root folder.
    if (!RootFolderExists() || !fs::exists(operationPath_, error)) return false;
    return OpenOperationDatabase() && operationDatabase_->GetTrackId(trackId);
}

bool Drive::SetTrackId(int trackId) {
    std::lock_guard lock(mutex_);
    if (!RootFolderExists()) return false;
    return OpenOperationDatabase() && operationDatabase_->SetTrackId(trackId);
}

bool Drive::GetLastTime(int64_t& lastTime) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    if (!RootFolderExists() || !fs::exists(operationPath_, error)) return false;
    return OpenOperationDatabase() && operationDatabase_->GetLastTime(lastTime);
}

bool Drive::SetLastTime(uint64_t lastTime) {
    std::lock_guard lock(mutex_);
    if (!RootFolderExists()) return false;
    return OpenOperationDatabase() && operationDatabase_->SetLastTime(lastTime);
}

std::optional<int64_t> Drive::FreeAboveMinimum() const {
    platform::VolumeSpace space;
    if (QuerySpace(space) != 0) {
        OLOG(kLogError) << "Drive[" << name_
                        << "], Failed to get a free size. drive = " << Quoted(volumeRoot_);
        return std::nullopt;
    }
    const uint64_t keep = GetMinFreeSize();
    // Room at or below the minimum reads as 0, never negative; with 100 GiB available and 90 GiB
    // kept, 10 GiB is returned.
    if (space.available <= keep) return 0;
    // Capped at the int64 maximum so that the unsigned difference never turns negative.
    return static_cast<int64_t>(
        std::min<uint64_t>(space.available - keep, std::numeric_limits<int64_t>::max()));
}

int64_t Drive::GetFreeSize() const {
    // A failed query reads as 0.
    return FreeAboveMinimum().value_or(0);
}

int64_t Drive::GetFreeSizeForChannel(const std::string& channelId) const {
    // The channel may use the free space less the other channels' reservations: with 500 MB free
    // and A and B each holding 100 MB, A gets 500 + 100 - 200 = 400.
    const int64_t free = GetFreeSize() + reservations_.Get(channelId) - reservations_.Total();
    // Floored at 0 when the reservations exceed the free space.
    return std::max<int64_t>(0, free);
}

bool Drive::CheckChannelId(const std::string& channelId) const {
    if (IsValidChannelId(channelId)) return true;
    OLOG(kLogError) << "Drive[" << name_
                    << "], Refused a channel id that leaves the recording folder. id = "
                    << Quoted(channelId);
    return false;
}

WriterRefusal Drive::MakeWriter(const record_file_info_s& location, int64_t requiredSize,
                                const char* fileKind,
                                const std::function<WriterRefusal(const fs::path&)>& open) {
    const std::string& channel = location.channelId;
    // A refused id yields kFailed before any space is read.
    if (!CheckChannelId(channel)) return WriterRefusal::kFailed;
    std::lock_guard lock(mutex_);
    const auto above = FreeAboveMinimum();
    // The same room as GetFreeSizeForChannel, taken from one space query under the lock.
    const int64_t free = std::max<int64_t>(
        0, above.value_or(0) + reservations_.Get(channel) - reservations_.Total());
    // An unreadable volume may be an unmounted one: never create files there.
    if (!above || requiredSize < 0 || free < requiredSize + kHourFilesRoom) {
        OLOG(kLogDebug) << "CH[" << channel << "] Not Enough Free size of " << fileKind
                        << " File. free size = " << free << ", Required Size = " << requiredSize;
        // kNoRoom when the volume answered but lacked room; kFailed when it could not be read or
        // the size asked is negative.
        return above ? WriterRefusal::kNoRoom : WriterRefusal::kFailed;
    }
    // The callback gets the track folder for the file's start time and reports its own refusal,
    // which is passed straight back with the reservations untouched.
    const WriterRefusal opened = open(GetTrackPath(channel, location.startTime, location.trackId));
    if (opened != WriterRefusal::kNone) return opened;

    // What the other channels leave after this file is kept for this
    // channel's next file, which it asks about the size of this one: the
    // file just made already took its own room from the volume, so keeping
    // more than one more of it (up to the cap) would hold room no file of
    // the channel takes, and six channels of small files would hold a drive
    // hundreds of MB short of full.
    reservations_.Set(channel, 0);
    // The channel's own entry was just zeroed, so Total counts only the other channels.
    const int64_t left = std::max<int64_t>(0, GetFreeSize() - reservations_.Total());
    // With 800 MB left and 50 MB asked, the reservation is 50 MB; with 300 MB asked, it stops at
    // the 100 MiB cap.
    const int64_t reserve = std::min({left, requiredSize, kMaxReservation});
    reservations_.Set(channel, reserve);
    OLOG(kLogDebug) << "CH[" << channel << "] Reserved Free size = " << reserve;
    return WriterRefusal::kNone;
}

std::shared_ptr<MetaDataWriter> Drive::CreateMetaDataWriter(
    const record_file_info_s& location, int64_t requiredSize,
    std::shared_ptr<FolderInUseContainer> folders, WriterRefusal* refusal) {
    std::shared_ptr<MetaDataWriter> writer;
    const WriterRefusal why =
        MakeWriter(location, requiredSize, "Meta", [&](const fs::path& trackFolder) {
            writer =
                std::make_shared<MetaDataWriter>(location.trackId, trackFolder, folders, name_);
            // On a failed open, the held and damaged flags are read before Close, and held wins
            // over damaged. Either way the writer is dropped, so a refusal always comes with null.
            if (writer->Open(location, requiredSize)) return WriterRefusal::kNone;
            const bool held = writer->HeldElsewhere();
            const bool damaged = writer->FoundDamage();
            writer->Close();
            writer.reset();
            if (held) return WriterRefusal::kHeld;
            return damaged ? WriterRefusal::kDamaged : WriterRefusal::kFailed;
        });
    // The refusal pointer is optional; kNone means the returned writer is open.
    if (refusal) *refusal = why;
    return writer;
}

std::shared_ptr<FileWriter> Drive::CreateFileWriter(const record_file_info_s& location,
                                                    int64_t requiredSize,
                                                    boost::asio::io_context& io,
                                                    std::shared_ptr<FolderInUseContainer> folders,
                                                    WriterRefusal* refusal) {
    std::shared_ptr<FileWriter> writer;
    const WriterRefusal why =
        MakeWriter(location, requiredSize, "Data", [&](const fs::path& trackFolder) {
            writer = FileWriter::Create(location.trackId, trackFolder, name_, io, writeCommands_,
                                        folders);
            // The data writer has no damaged case: a failed create gives kHeld or kFailed.
            if (writer->CreateDataFile(location, requiredSize)) return WriterRefusal::kNone;
            const bool held = writer->HeldElsewhere();
            writer->Close();
            writer.reset();
            return held ? WriterRefusal::kHeld : WriterRefusal::kFailed;
        });
    if (refusal) *refusal = why;
    return writer;
}

}  // namespace orvale::recorder
