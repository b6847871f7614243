// Drive membership, drive selection and the writers of a channel.
#include "recorder/storage/Channel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

#include "common/AsioThreadPool.h"
#include "common/Log.h"
#include "recorder/store/HourFileName.h"

namespace orvale::recorder {

namespace fs = std::filesystem;
using common::kLogError;
using common::kLogInfo;

namespace {

// Whole seconds since the system clock's epoch; the constructor uses this when given an empty
// clock.
int64_t SystemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An empty path counts as absent, and a failed query lands in the error code and also reads as
// absent, so this never throws.
bool Exists(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

// Removes a file or an empty folder; anything else stays.
void RemoveIfPresent(const fs::path& path) {
    std::error_code error;
    // The error code keeps a missing path, a non-empty folder or a denied removal from throwing;
    // such failures are ignored.
    fs::remove(path, error);
}

}  // namespace

// overwriteMargin_ is zero unless overwriting is enabled, so HasRoom asks a plain channel only for
// the file and an hour's database room.
Channel::Channel(std::string id, uint32_t retentionPeriod, bool useOverwrite,
                 common::AsioThreadPool* pool, std::shared_ptr<BufferPool> bufferPool, Clock clock,
                 std::shared_ptr<ChannelDirectory> directory)
    : pool_(pool),
      bufferPool_(std::move(bufferPool)),
      id_(std::move(id)),
      clock_(clock ? std::move(clock) : Clock(SystemNow)),
      retentionPeriod_(retentionPeriod),
      useOverwrite_(useOverwrite),
      overwriteMargin_(useOverwrite ? kOverwriteMargin : 0),
      // Alone, a channel still keeps what its overwrite step learnt.
      directory_(directory ? std::move(directory) : std::make_shared<ChannelDirectory>()),
      folders_(FolderInUseContainer::Create()),
      recordedDrives_(std::make_shared<DriveMap>()),
      writableDrives_(std::make_shared<DriveMap>()) {}

Channel::~Channel() {
    try {
        recordedDrives_->Clear();
        writableDrives_->Clear();
    } catch (...) {  // a lock error: the maps go with the channel anyway
    }
}

// Caller holds mutex_ exclusively. A name already listed is left untouched, so the first Drive
// object registered under that name stays.
void Channel::AddRecordedDriveUnlocked(const std::shared_ptr<Drive>& drive) {
    const std::string name = drive->GetName();
    if (recordedDrives_->Contains(name)) return;
    OLOG(kLogInfo) << "CH[" << id_ << "], Added a recorded drive(" << name << ")";
    recordedDrives_->Insert(name, drive);
}

// Every non-null drive becomes recorded; only drives with status MEDIA_DRIVE_STATUS_ALLOCATE also
// become writable and get this channel's write and read queues.
void Channel::AddDrives(const Drives& drives) {
    ExclusiveLock lock(mutex_);
    for (const auto& drive : drives) {
        if (!drive) continue;
        AddRecordedDriveUnlocked(drive);
        if (drive->GetStatus() != MEDIA_DRIVE_STATUS_ALLOCATE) continue;
        const std::string name = drive->GetName();
        if (!writableDrives_->Contains(name)) {
            OLOG(kLogInfo) << "CH[" << id_ << "], Added a Writable Drive(" << name << ")";
            writableDrives_->Insert(name, drive);
        }
        // Runs for every allocated drive in the list, also one that was already writable.
        drive->GetWriteCommandHandler()->SelectQueue(id_);
        drive->GetReadCommandHandler()->AssignQueue(id_);
    }
}

void Channel::AddRecordedDrive(const std::shared_ptr<Drive>& drive) {
    if (!drive) return;
    ExclusiveLock lock(mutex_);
    AddRecordedDriveUnlocked(drive);
}

// A recorded drive stays listed while it still holds a folder of this channel; the writable entry
// always goes, and if it was the current drive its reservation is released so the next PickDrive
// chooses again.
void Channel::DeleteDrive(const std::string& name) {
    ExclusiveLock lock(mutex_);
    if (const auto recorded = recordedDrives_->Find(name);
        recorded && !recorded->HasChannelFolder(id_)) {
        OLOG(kLogInfo) << "CH[" << id_ << "], Deleted a Drive(" << name
                       << "). This drive dosen't have any record data.";
        recordedDrives_->Erase(name);
    }
    if (!writableDrives_->Contains(name)) return;
    OLOG(kLogInfo) << "CH[" << id_ << "], Deleted a Writable Drive(" << name << ").";
    writableDrives_->Erase(name);
    // Taken after mutex_, inside its exclusive hold.
    std::lock_guard current(currentMutex_);
    if (currentDrive_ && currentDrive_->GetName() == name) {
        currentDrive_->Reservations().Release(id_);
        currentDrive_.reset();
    }
}

bool Channel::HasWritableDrive() const {
    const size_t count = writableDrives_->Size();
    if (count > 0) {
        OLOG(kLogInfo) << "CH[" << id_ << "], have some writable drives. drive num =" << count;
        return true;
    }
    OLOG(kLogInfo) << "CH[" << id_ << "],  dosen't have any writable drive.";
    return false;
}

// True when any writable drive, resting ones included, could take at least part of the file:
// SizeOnDrive is also positive when only a piece of at least kSmallestDataFile fits.
bool Channel::HasRoomForFile(int64_t requiredSize) const {
    Drives drives;
    writableDrives_->Values(drives);
    return std::any_of(drives.begin(), drives.end(), [&](const std::shared_ptr<Drive>& drive) {
        return SizeOnDrive(*drive, requiredSize) > 0;
    });
}

void Channel::GetWritableDrives(Drives& drives) const {
    SharedLock lock(mutex_);
    writableDrives_->Values(drives);
}

void Channel::GetRecordedDrives(Drives& drives) const {
    SharedLock lock(mutex_);
    recordedDrives_->Values(drives);
}

bool Channel::VisitRecordedDrives(const std::function<void(const Drives&)>& visit,
                                  bool wait) const {
    SharedLock lock(mutex_, boost::defer_lock);
    const bool locked = wait ? (lock.lock(), true) : lock.try_lock();
    Drives drives;
    recordedDrives_->Values(drives);
    visit(drives);
    return locked;
}

std::shared_ptr<Drive> Channel::GetCurrentDrive() const {
    std::lock_guard lock(currentMutex_);
    return currentDrive_;
}

// Strictly greater: free space must exceed the file plus an hour's database room plus, when
// overwriting, the margin; free 100 against needs summing to 100 is refused.
bool Channel::HasRoom(const Drive& drive, int64_t requiredSize) const {
    return drive.GetFreeSizeForChannel(id_) >
           requiredSize + Drive::kHourFilesRoom + overwriteMargin_.load();
}

// A drive rests while now is below its stored time; an expired entry reads as not resting, as
// nothing here removes it.
bool Channel::IsResting(const std::string& name) const {
    const int64_t now = clock_();
    std::lock_guard rest(restMutex_);
    const auto found = restingUntil_.find(name);
    return found != restingUntil_.end() && now < found->second;
}

// Resting drives are left out, but when every writable drive rests all of them come back, so rest
// alone never empties the candidates.
Channel::Drives Channel::HealthyWritableDrives() const {
    Drives drives;
    writableDrives_->Values(drives);
    Drives healthy;
    for (const auto& drive : drives) {
        if (!IsResting(drive->GetName())) healthy.push_back(drive);
    }
    return healthy.empty() ? drives : healthy;
}

// Unlike HealthyWritableDrives there is no fallback: false when no drive is writable or every one
// rests.
bool Channel::HasHealthyWritableDrive() const {
    Drives drives;
    writableDrives_->Values(drives);
    for (const auto& drive : drives) {
        if (!IsResting(drive->GetName())) return true;
    }
    return false;
}

void Channel::LeaveFailingDrive(const std::string& name) {
    // A write that failed on a drive without the room of an hour's
    // databases failed for room: the overwrite, not a rest, mends that.
    if (const auto drive = writableDrives_->Find(name);
        drive && drive->GetFreeSizeForChannel(id_) < Drive::kHourFilesRoom) {
        OLOG(kLogInfo) << "CH[" << id_ << "], a write on drive(" << name
                       << ") failed for room; the drive does not rest";
        return;
    }
    {
        // Lock order is currentMutex_ then restMutex_, as in PickDrive calling IsResting. Dropping
        // the current drive makes the next PickDrive choose afresh.
        std::lock_guard current(currentMutex_);
        if (currentDrive_ && currentDrive_->GetName() == name) {
            currentDrive_->Reservations().Release(id_);
            currentDrive_.reset();
        }
        std::lock_guard rest(restMutex_);
        // A new failure overwrites the entry, so the rest runs kFailedDriveRestSeconds from the
        // latest failure.
        restingUntil_[name] = clock_() + kFailedDriveRestSeconds;
    }
    OLOG(kLogError) << "CH[" << id_ << "], a write on drive(" << name
                    << ") failed; new files go to the other drives for " << kFailedDriveRestSeconds
                    << " s";
}

// Keeps the current drive while it is not passed, not resting and has room; otherwise ranks the
// healthy writable drives not yet passed. A single candidate skips SelectDrive, and none gives
// null through SelectDrive.
std::shared_ptr<Drive> Channel::PickDrive(int32_t trackId, int64_t time, int64_t requiredSize,
                                          const DriveNames& passed) {
    std::lock_guard lock(currentMutex_);
    // >= here but > in HasRoom, and no overwrite margin: free exactly equal to the file plus the
    // hour's room still keeps the current drive.
    if (currentDrive_ && passed.count(currentDrive_->GetName()) == 0 &&
        !IsResting(currentDrive_->GetName()) &&
        currentDrive_->GetFreeSizeForChannel(id_) >= requiredSize + Drive::kHourFilesRoom) {
        return currentDrive_;
    }
    // The reservation goes before choosing, even when the same drive is chosen again.
    if (currentDrive_) currentDrive_->Reservations().Release(id_);
    Drives drives = HealthyWritableDrives();
    drives.erase(std::remove_if(drives.begin(), drives.end(),
                                [&passed](const std::shared_ptr<Drive>& drive) {
                                    return passed.count(drive->GetName()) != 0;
                                }),
                 drives.end());
    currentDrive_ =
        drives.size() == 1 ? drives.front() : SelectDrive(trackId, time, requiredSize, drives);
    return currentDrive_;
}

// Preference: the drive already holding this hour's track folder, if it has room; the drive with
// the newest recording if it has room, or with no recordings anywhere the first with room; a drive
// without this channel's folders that has room; the drive with the oldest recording; the first
// drive; null for an empty list.
std::shared_ptr<Drive> Channel::SelectDrive(int32_t trackId, int64_t time, int64_t requiredSize,
                                            const Drives& drives) const {
    // An hour started on a drive goes on there.
    std::shared_ptr<Drive> started;
    for (const auto& drive : drives) {
        if (Exists(drive->GetTrackPath(id_, time, trackId))) started = drive;
    }
    if (started && HasRoom(*started, requiredSize)) return started;

    // A full newest drive does not send the search to other drives already holding recordings,
    // only to folder-less drives below.
    if (auto newest = GetNewestRecordedDrive(drives)) {
        if (HasRoom(*newest, requiredSize)) return newest;
    } else {
        for (const auto& drive : drives) {
            if (HasRoom(*drive, requiredSize)) return drive;
        }
    }
    for (const auto& drive : drives) {
        if (!drive->ChannelHasFolders(id_) && HasRoom(*drive, requiredSize)) return drive;
    }
    // Returned without a room check; SizeOnDrive in PlaceWriter decides whether any part fits.
    if (auto oldest = GetOldestRecordedDrive(drives)) return oldest;
    return drives.empty() ? nullptr : drives.front();
}

std::shared_ptr<Drive> Channel::GetNewestRecordedDrive(const Drives& drives) const {
    // Newest times of 0 or less never win, ties go to the earlier drive, and null means no drive
    // has a positive time.
    std::shared_ptr<Drive> found;
    int64_t newest = 0;
    for (const auto& drive : drives) {
        const int64_t time = drive->GetNewestTime(id_);
        if (time > newest) {
            newest = time;
            found = drive;
        }
    }
    return found;
}

std::shared_ptr<Drive> Channel::GetOldestRecordedDrive(const Drives& drives) const {
    // Times of 0 or less mean no recording and are skipped; the smallest positive time wins, ties
    // to the earlier drive.
    std::shared_ptr<Drive> found;
    int64_t oldest = 0;
    for (const auto& drive : drives) {
        const int64_t time = drive->GetOldestTime(id_);
        if (time > 0 && (oldest == 0 || time < oldest)) {
            oldest = time;
            found = drive;
        }
    }
    return found;
}

// The whole size when it fits after an hour's database room, else the leftover if at least
// kSmallestDataFile, else 0. Example: free 1000, room 200, required 900 leaves 800, granted only
// if kSmallestDataFile is at most 800.
int64_t Channel::SizeOnDrive(const Drive& drive, int64_t requiredSize) const {
    // The file's hour needs its databases as well.
    const int64_t free = drive.GetFreeSizeForChannel(id_) - Drive::kHourFilesRoom;
    if (free >= requiredSize) return requiredSize;
    return free >= kSmallestDataFile ? free : 0;
}

// Stores HourStart(time) and rebuilds the holds at once, so that hour's folder on each writable
// drive is registered in use before the writer for it is made.
void Channel::NoteWritingHour(int64_t time) {
    writingHour_.store(HourStart(time));
    HoldWritingHour();
}

void Channel::SetRecording(bool recording) {
    // Stopping makes HoldWritingHour release every hold; starting again rebuilds them for the last
    // noted hour.
    recording_ = recording;
    HoldWritingHour();
}

// Builds a fresh map keyed by each writable drive's hour key, skipping empty and repeated keys;
// with recording off or no hour noted it stays empty, which releases everything on the swap.
void Channel::HoldWritingHour() {
    std::lock_guard lock(writingMutex_);
    const int64_t hour = writingHour_.load();
    std::map<std::string, std::unique_ptr<FolderInUseRegistration>> held;
    if (recording_ && hour != 0) {
        Drives drives;
        writableDrives_->Values(drives);
        for (const auto& drive : drives) {
            const std::string key = drive->GetHourKey(id_, hour);
            if (key.empty() || held.count(key) != 0) continue;
            // Reusing the held registration means a key kept across calls is never released in
            // between; entries not moved over are dropped with held after the swap.
            const auto kept = writingHold_.find(key);
            held.emplace(key, kept != writingHold_.end()
                                  ? std::move(kept->second)
                                  : std::make_unique<FolderInUseRegistration>(folders_, key));
        }
    }
    // The hour held before goes only now that the new one is held.
    writingHold_.swap(held);
}

// ARB requests count as back-fill (see GetFileWriterOverwriting) and leave the held writing hour
// alone; other profiles note their hour before mutex_ is taken.
std::shared_ptr<FileWriter> Channel::GetFileWriter(int32_t profile, int32_t trackId, int64_t time,
                                                   int64_t requiredSize, WriterRefusal* refusal) {
    if (profile != kProfileArb) NoteWritingHour(time);
    SharedLock lock(mutex_);
    return MakeFileWriter(profile, trackId, time, requiredSize, refusal);
}

std::shared_ptr<FileWriter> Channel::GetFileWriterOverwriting(int32_t profile, int32_t trackId,
                                                              int64_t time, int64_t requiredSize,
                                                              WriterRefusal* refusal) {
    if (profile != kProfileArb) NoteWritingHour(time);
    // Only ARB requests let DeleteOldestHours treat the request as back-fill.
    const bool backFill = profile == kProfileArb;
    return MakeOverwriting<FileWriter>(
        time, requiredSize, backFill, refusal, [&](WriterRefusal* why) {
            SharedLock lock(mutex_);
            return MakeFileWriter(profile, trackId, time, requiredSize, why);
        });
}

std::shared_ptr<MetaDataWriter> Channel::GetMetaDataWriter(int32_t trackId, int64_t time,
                                                           int64_t requiredSize,
                                                           WriterRefusal* refusal) {
    NoteWritingHour(time);
    SharedLock lock(mutex_);
    return MakeMetaDataWriter(trackId, time, requiredSize, refusal);
}

std::shared_ptr<MetaDataWriter> Channel::GetMetaDataWriterOverwriting(int32_t trackId, int64_t time,
                                                                      int64_t requiredSize,
                                                                      WriterRefusal* refusal) {
    NoteWritingHour(time);
    return MakeOverwriting<MetaDataWriter>(
        time, requiredSize, false, refusal, [&](WriterRefusal* why) {
            SharedLock lock(mutex_);
            return MakeMetaDataWriter(trackId, time, requiredSize, why);
        });
}

// The request holds the overwrite turns of its writable drives from its
// first deletion until its file is made, so that other overwriting requests
// do not take the room it freed. A plain request may still take it, or the
// drive's own check may judge the room short: after each refusal for room
// the request deletes at least one more hour and asks again, until no hour
// is left that may go.
template <class Writer, class Make>
std::shared_ptr<Writer> Channel::MakeOverwriting(int64_t time, int64_t requiredSize, bool backFill,
                                                 WriterRefusal* refusal, Make&& make) {
    WriterRefusal why = WriterRefusal::kFailed;
    std::shared_ptr<Writer> writer;
    Drives writable;
    writableDrives_->Values(writable);
    std::vector<std::string> names;
    for (const auto& drive : writable) names.push_back(drive->GetName());
    // With overwriting off at entry no turns are taken, even if it is switched on during the loop.
    const auto turns = useOverwrite_.load() ? directory_->TakeOverwriteTurns(std::move(names))
                                            : ChannelDirectory::Turns{};
    // again is false only on the first pass; useOverwrite_ is re-read each pass, so switching it
    // off ends the request after the next attempt.
    for (bool again = false;; again = true) {
        const bool overwrite = useOverwrite_.load();
        const int removed = overwrite ? DeleteOldestHours(time, requiredSize, backFill, again) : 0;
        writer = make(&why);
        // Only a refusal for room earns another deletion; kHeld, kDamaged and kFailed end at once.
        if (writer || !overwrite || why != WriterRefusal::kNoRoom) break;
        // A first pass that deleted nothing still gets a second try with again set.
        if (again && removed == 0) break;  // nothing left that may go
    }
    if (refusal != nullptr) *refusal = why;
    return writer;
}

// Tries at most as many drives as were writable on entry, each through PickDrive with passed
// growing; a success records the hour as made on that drive. Callers hold mutex_ shared.
template <class Writer, class Make>
std::shared_ptr<Writer> Channel::PlaceWriter(int32_t trackId, int64_t time, int64_t requiredSize,
                                             WriterRefusal& refusal, Make&& make) {
    refusal = WriterRefusal::kFailed;
    // Drives this request passed over: short of room, or failed (resting).
    // Each drive is asked at most once, so the request ends.
    DriveNames passed;
    const size_t drives = writableDrives_->Size();
    // The count is read once: drives added meanwhile add no attempts, and when candidates run out
    // PickDrive returns null and the loop ends early.
    for (size_t attempt = 0; attempt < drives; ++attempt) {
        const auto drive = PickDrive(trackId, time, requiredSize, passed);
        if (!drive) break;
        passed.insert(drive->GetName());
        const int64_t size = SizeOnDrive(*drive, requiredSize);
        // No usable size: the drive is passed but not rested, and kNoRoom stands if no later drive
        // succeeds.
        if (size == 0) {
            refusal = WriterRefusal::kNoRoom;
            continue;
        }
        // Reset so a kNoRoom from an earlier drive does not describe this drive's outcome.
        refusal = WriterRefusal::kFailed;
        if (auto writer = make(*drive, size, refusal)) {
            directory_->Hours().Made(id_, drive, time);
            return writer;
        }
        // The space may have moved since this channel looked: the drive's
        // own check, under its lock, saw other channels' newer reservations.
        // The next drive may well have room; only when none has does the
        // caller overwrite. An hour another writer holds, or whose damaged
        // database is still in use here, is no fault of the drive, and
        // another drive would only split the hour.
        if (refusal == WriterRefusal::kHeld || refusal == WriterRefusal::kDamaged) return nullptr;
        // A file or an hour database refused for room (another writer took
        // the space since the check, as a rule) is no fault of the drive.
        if (refusal == WriterRefusal::kFailed && SizeOnDrive(*drive, requiredSize) < size) {
            refusal = WriterRefusal::kNoRoom;
        }
        // Any other failure rests the drive and drops it as current, unless its free size is
        // already below an hour's database room.
        if (refusal != WriterRefusal::kNoRoom) LeaveFailingDrive(drive->GetName());
    }
    return nullptr;
}

// Exceptions from placing are logged and become kFailed; on success the refusal reads kNone.
// Callers take mutex_ shared first.
std::shared_ptr<FileWriter> Channel::MakeFileWriter(int32_t profile, int32_t trackId, int64_t time,
                                                    int64_t requiredSize, WriterRefusal* refusal) {
    WriterRefusal why = WriterRefusal::kFailed;
    std::shared_ptr<FileWriter> writer;
    try {
        writer = PlaceWriter<FileWriter>(trackId, time, requiredSize, why,
                                         [&](Drive& drive, int64_t size, WriterRefusal& refused) {
                                             return MakeFileWriterOn(drive, profile, trackId, time,
                                                                     size, refused);
                                         });
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << id_ << "] Exception : " << e.what();
        why = WriterRefusal::kFailed;
    }
    if (refusal != nullptr) *refusal = writer ? WriterRefusal::kNone : why;
    return writer;
}

// A drive refusal returns null with the drive's reason. When the index file cannot be made, the
// reason becomes kHeld, kDamaged or kFailed and the data file, a new index with its -journal, -wal
// and -shm files, and folders this call created are removed.
std::shared_ptr<FileWriter> Channel::MakeFileWriterOn(Drive& drive, int32_t profile,
                                                      int32_t trackId, int64_t time, int64_t size,
                                                      WriterRefusal& refusal) {
    // What this request is about to create, so that a failure below takes
    // away only that: earlier hours, the other profile's files and ARB files
    // in the same folder stay.
    const fs::path track = drive.GetTrackPath(id_, time, trackId);
    const fs::path index = track / FileWriter::MakeIndexFileName(time, profile);
    const bool hourExisted = Exists(track.parent_path());
    const bool trackExisted = Exists(track);
    const bool indexExisted = Exists(index);

    const file_location_s location{id_, trackId, time, profile};
    auto writer = drive.CreateFileWriter(location, size, pool_->IoService(), folders_, &refusal);
    if (!writer || writer->CreateIndexFile(location)) return writer;
    refusal = writer->HeldElsewhere()  ? WriterRefusal::kHeld
              : writer->IndexDamaged() ? WriterRefusal::kDamaged
                                       : WriterRefusal::kFailed;

    const auto dataFile = writer->GetDataFile();
    const fs::path data = dataFile ? dataFile->GetPath() : fs::path();
    writer.reset();
    OLOG(kLogInfo) << "CH[" << id_ << "] Delete a wrong Index File. Path = " << track;
    if (!data.empty()) RemoveIfPresent(data);
    if (!indexExisted) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            RemoveIfPresent(index.string() + suffix);
        }
    }
    // remove leaves a non-empty folder, so other tracks' files and the folders holding them
    // survive.
    if (!trackExisted) RemoveIfPresent(track);
    if (!hourExisted) RemoveIfPresent(track.parent_path());
    return nullptr;
}

// Metadata writers are placed with kProfileNormal and have no index step or cleanup, unlike
// MakeFileWriterOn; exceptions become kFailed as in MakeFileWriter.
std::shared_ptr<MetaDataWriter> Channel::MakeMetaDataWriter(int32_t trackId, int64_t time,
                                                            int64_t requiredSize,
                                                            WriterRefusal* refusal) {
    WriterRefusal why = WriterRefusal::kFailed;
    std::shared_ptr<MetaDataWriter> writer;
    try {
        writer = PlaceWriter<MetaDataWriter>(
            trackId, time, requiredSize, why,
            [&](Drive& drive, int64_t size, WriterRefusal& refused) {
                const file_location_s location{id_, trackId, time, kProfileNormal};
                return drive.CreateMetaDataWriter(location, size, folders_, &refused);
            });
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << id_ << "] Exception : " << e.what();
        why = WriterRefusal::kFailed;
    }
    if (refusal != nullptr) *refusal = writer ? WriterRefusal::kNone : why;
    return writer;
}

}  // namespace orvale::recorder
