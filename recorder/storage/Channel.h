// The storage of one camera channel: on which drives its hours may lie (the
// recorded drives), on which new hours may be written (the writable drives),
// which drive took the last file (the current drive), and the placement,
// lookup and overwrite of the channel's hours in the recording folder tree.
//
// Invariants: the id never changes and is the channel's folder name on every
// drive. Writable drives were added in the allocated status and are recorded
// drives too, unless the channel's data was removed. The channel never
// deletes an hour that its folder-in-use container lists, nor the hour it is
// writing or a later one.
//
// A writer request goes to every writable drive in turn, as the selection
// rules order them, before it gives up: a drive whose own check refuses for
// room sends it on to the next. Only when none has room does the recorder
// ask for the overwriting writer, whose overwrite step deletes the oldest
// hours on the channel's writable drives, whichever channel of the engine
// (its ChannelDirectory) recorded them, one hour at a time until a drive has
// room for the file. Another channel's hour is deleted through that channel:
// under the locks of every object of its id, unless one of their
// folder-in-use containers lists it, or a writer or reader of another
// process marks it (HourLocks.h). The room a request asks of a drive covers
// its file and the hour's databases (Drive::kHourFilesRoom). The overwriting
// request holds the overwrite turns of its writable drives until its file is
// made, and deletes and asks again until it has its file or no hour is left
// that may go: room another request takes first never ends it.
//
// A drive on which creating a file or writing failed rests for
// kFailedDriveRestSeconds: new files go to the other writable drives, and
// it is tried again afterwards (or at once when every writable drive rests),
// so a drive that comes back is used again. Space alone never makes a drive
// rest: a full drive is the selection rules' to judge, and a drive whose own
// check refused for room, or that lacks the room of the request after a
// failed file or hour database, is left to the overwrite. Nor does a drive on which
// another writer (another process) holds the data file or the hour's
// database: the request is given up there, as the hour is theirs for now.
//
// Locks: `mutex_` is taken exclusively by drive changes, settings, removals
// and the deletion of an hour, shared by writer requests and the finders and
// listings. `currentMutex_` guards the current drive alone, so that two
// requests (the recorder and the ARB recorder) replace it one at a time.
// `restMutex_` guards the resting drives and is a leaf. `writingMutex_`
// guards the hold of the writing hour and is taken under no other lock of
// the channel. Order: the directory's overwrite turns (ascending drive
// name), then `mutex_`, then `currentMutex_`, then `restMutex_` or any lock
// of a drive map, a drive, the folder-in-use container, the directory or its
// OldestHours; `writingMutex_` before a drive map's lock and the container's.
// The only code that holds two channels' `mutex_` is the removal of one
// hour, which takes those of the objects of one id, in address order; the
// overwrite step runs under no channel lock and takes them for one hour at a
// time.
// Held by shared pointers (read completions keep it alive).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/ConcurrentLock.h"
#include "common/ConcurrentMap.h"
#include "recorder/storage/ChannelDirectory.h"
#include "recorder/storage/Drive.h"
#include "recorder/storage/FolderInUseContainer.h"
#include "recorder/store/BufferPool.h"
#include "recorder/store/FileReader.h"
#include "recorder/store/FileWriter.h"
#include "recorder/store/IndexFile.h"
#include "recorder/store/MetaDataFile.h"
#include "recorder/store/MetaDataWriter.h"
#include "recorder/store/ReadCommandHandler.h"
#include "recorder/store/RecordFileInfo.h"

namespace orvale::common {
class AsioThreadPool;
}

namespace orvale::recorder {

class Channel : public std::enable_shared_from_this<Channel> {
  public:
    using DriveMap = ConcurrentMap<std::string, std::shared_ptr<Drive>>;
    using Drives = std::vector<std::shared_ptr<Drive>>;
    // Seconds since 1970, UTC.
    using Clock = std::function<int64_t()>;
    // The start of a read command: (queue, done).
    using ReadJob = std::function<void(unsigned, ReadCommandHandler::Done)>;

    static constexpr int64_t kOverwriteMargin = 100LL << 20;
    // The smallest data file a short drive still gets.
    static constexpr int64_t kSmallestDataFile = 10LL << 20;
    static constexpr uint32_t kLowProfileType = 6;
    static constexpr int64_t kFailedDriveRestSeconds = 60;

    // `pool` must outlive the channel; `clock` defaults to the system clock.
    // Without a directory the overwrite step sees this channel's hours only;
    // the caller adds the channel to the directory it gives.
    Channel(std::string id, uint32_t retentionPeriod, bool useOverwrite,
            common::AsioThreadPool* pool, std::shared_ptr<BufferPool> bufferPool, Clock clock = {},
            std::shared_ptr<ChannelDirectory> directory = nullptr);
    virtual ~Channel();

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    std::string GetId() const { return id_; }
    const std::shared_ptr<FolderInUseContainer>& GetFolders() const { return folders_; }

    // Drive membership (Channel.cpp).
    void AddDrives(const Drives& drives);
    void AddRecordedDrive(const std::shared_ptr<Drive>& drive);
    void DeleteDrive(const std::string& name);
    bool HasWritableDrive() const;
    // Whether a writable drive has room for a data file of `requiredSize`
    // bytes or of the smallest size a short drive still gets.
    bool HasRoomForFile(int64_t requiredSize) const;
    void GetWritableDrives(Drives& drives) const;
    void GetRecordedDrives(Drives& drives) const;
    // Runs `visit` on the recorded drives with the lock held shared, so that
    // no overwrite step runs meanwhile: what it registers as in use is
    // either deleted before it looks or kept. Without `wait`, a channel held
    // exclusively (a drive change, an overwrite) is not waited for: `visit`
    // runs on the drives as they stand, without the lock, and the answer is
    // false.
    bool VisitRecordedDrives(const std::function<void(const Drives&)>& visit,
                             bool wait = true) const;
    std::shared_ptr<Drive> GetCurrentDrive() const;
    // Lets the drive rest after a failed write or file creation on it; it
    // stops being the current drive.
    void LeaveFailingDrive(const std::string& name);
    // A writable drive that does not rest: false when there is none, or when
    // every writable drive failed lately.
    bool HasHealthyWritableDrive() const;

    // Writers of a new hour or data file; empty when none could be made, and
    // `refusal`, when given, is told the last drive's reason (kFailed when no
    // drive was asked). The overwriting forms, while overwrite is on, first
    // delete the oldest hours until a writable drive has room for the file
    // (DeleteOldestHours), and delete and ask again while the room they made
    // is taken before their file is made. They hold no channel lock while
    // they delete. Profiles 1 and 2 and metadata note the hour of `time` as
    // the one the channel writes.
    std::shared_ptr<FileWriter> GetFileWriter(int32_t profile, int32_t trackId, int64_t time,
                                              int64_t requiredSize,
                                              WriterRefusal* refusal = nullptr);
    std::shared_ptr<FileWriter> GetFileWriterOverwriting(int32_t profile, int32_t trackId,
                                                         int64_t time, int64_t requiredSize,
                                                         WriterRefusal* refusal = nullptr);
    std::shared_ptr<MetaDataWriter> GetMetaDataWriter(int32_t trackId, int64_t time,
                                                      int64_t requiredSize,
                                                      WriterRefusal* refusal = nullptr);
    std::shared_ptr<MetaDataWriter> GetMetaDataWriterOverwriting(int32_t trackId, int64_t time,
                                                                 int64_t requiredSize,
                                                                 WriterRefusal* refusal = nullptr);

    // Settings, removal and the overwrite step (ChannelOverwrite.cpp).
    void SetRetentionPeriod(uint32_t period);
    uint32_t GetRetentionPeriod() const;
    void SetUseOverwrite(bool useOverwrite);
    bool GetUseOverwrite() const { return useOverwrite_.load(); }
    // Removes the channel folder on every recorded drive, going on past a
    // drive that fails, then forgets the recorded drives.
    void RemoveAllMediaData();
    // Drops this channel's space reservation on every drive it knows and
    // forgets the current drive.
    void ReleaseReservedSpace();
    // The overwrite step: while no writable drive that does not rest has
    // room for a file of `requiredSize` bytes, deletes the oldest recorded
    // hour on those drives, whichever channel of the directory recorded it
    // (on all of them at once), oldest first, ties by channel id. An hour
    // stays while its channel's folder-in-use container lists it (on that
    // drive), from the hour its channel writes on while it records, and from
    // the hour now running; so do this channel's hours from the hour of
    // `recordingTime` on, or, for a back-fill (an ARB request), that hour
    // alone: a back-fill into an old hour makes room from the oldest on.
    // Answers the number of hour folders removed. The caller holds no
    // channel lock.
    // With `evenWithRoom`, at least one hour goes even while a drive seems
    // to have room: the drive's own check refused the file.
    int DeleteOldestHours(int64_t recordingTime, int64_t requiredSize, bool backFill = false,
                          bool evenWithRoom = false);

    // Track folders of hours, as a reader's walk passes them by.
    using TrackFolders = std::set<std::filesystem::path>;
    // Readers and listings (ChannelReaders.cpp). Profile type 6 reads the
    // low profile, any other the main one. Ranges cover every hour from the
    // hour of `start` through the hour of `end`.
    // The reader of the nearest second at or after `time` (before it when
    // not forward). With `damaged` given, an hour of `time` whose index
    // SQLite reports damaged, with nothing found in it, ends the search:
    // nullptr, and *damaged set.
    std::shared_ptr<FileReader> FindFileReader(uint32_t mediaId, uint32_t trackId, int64_t time,
                                               uint32_t profileType, bool forward,
                                               bool* damaged = nullptr);
    std::shared_ptr<FileReader> FindFileReader2(uint32_t mediaId, uint32_t trackId, int64_t time,
                                                uint32_t profileType, bool forward,
                                                bool* damaged = nullptr);
    // The reader of the first second recorded after `time` over all recorded
    // drives (previous: the last before it). In the hour of `time` that is
    // the second itself, which *at receives: another drive may have recorded
    // between two data files of one drive. In a later (earlier) hour it is
    // the hour's first (last) one, and *at is 0: the reader starts at the
    // hour's first (last) data file. With `busy` given, a channel held
    // exclusively (a drive change, an overwrite) is not waited for: nullptr
    // is answered and *busy set. The track folders in `passBy` (hours the
    // caller found it cannot read) are passed by unopened; those of hours
    // the walk finds damaged or held by another process are added to it.
    std::shared_ptr<FileReader> FindNextFileReader(uint32_t mediaId, int32_t trackId, int64_t time,
                                                   uint32_t profileType, bool fixedProfile,
                                                   bool* busy = nullptr, int64_t* at = nullptr,
                                                   TrackFolders* passBy = nullptr);
    std::shared_ptr<FileReader> FindPreviousFileReader(uint32_t mediaId, int32_t trackId,
                                                       int64_t time, uint32_t profileType,
                                                       bool fixedProfile, bool* busy = nullptr,
                                                       int64_t* at = nullptr,
                                                       TrackFolders* passBy = nullptr);
    // Whether a recorded drive other than `driveName` holds the track's hour
    // of `time`: only then can the next second after a data file lie on
    // another drive within the hour. Takes no lock.
    bool HoldsHourElsewhere(const std::string& driveName, int32_t trackId, int64_t time) const;
    bool ListIndexFiles(int32_t trackId, int64_t start, int64_t end,
                        std::list<std::shared_ptr<IndexFile>>& files);
    bool ListMetaDataFiles(int32_t trackId, int64_t start, int64_t end,
                           std::list<std::shared_ptr<MetaDataFile>>& files);
    bool GetTrackIds(int64_t start, int64_t end, std::set<int>& trackIds);
    // A second of [start, end] recorded in either profile.
    bool HasRecord(int64_t start, int64_t end);
    bool ReadData(const std::string& driveName, ReadJob job);
    void OnReadDone(unsigned queue, unsigned error, uint64_t bytes);

    // Set by the channel's recorder from its start until its stop has
    // written everything: while it is set, the seconds from the last one
    // indexed up to now are still on their way to the index.
    // While it is set, the hour of the last writer request is held (on
    // each writable drive) for the other processes too: between two data
    // files of an hour no writer holds it.
    void SetRecording(bool recording);
    // Whether the seconds at `time` may still come: the channel records and
    // `time` is not in the future.
    bool IsRecordingAt(int64_t time) const { return recording_ && time <= clock_(); }

  private:
    // Tests hold the lock as a drive change or an overwrite would.
    friend class ChannelLockHolder;
    using DriveNames = std::set<std::string>;

    struct Span {
        int64_t oldest;  // hour starts
        int64_t newest;
    };
    // The per-finder part of a reader walk: the candidate time of a reader
    // of an hour (nullopt drops it) and whether it beats the best so far.
    struct FinderRule {
        std::function<std::optional<int64_t>(FileReader&, int64_t hour)> candidate;
        std::function<bool(int64_t candidate, int64_t best)> take;
        TrackFolders* passBy = nullptr;
    };

    void AddRecordedDriveUnlocked(const std::shared_ptr<Drive>& drive);
    bool HasRoom(const Drive& drive, int64_t requiredSize) const;
    bool IsResting(const std::string& name) const;
    // The writable drives that do not rest; all of them when every one does.
    Drives HealthyWritableDrives() const;
    // Runs `make(drive, size, refusal)` on the drive placed for the request.
    // A drive without room for the file, or whose own check refused for
    // room, passes the request on to the next drive placed; so does one that
    // failed, which rests. One where another writer holds the hour gives the
    // request up. `refusal` is the last drive's reason.
    template <class Writer, class Make>
    std::shared_ptr<Writer> PlaceWriter(int32_t trackId, int64_t time, int64_t requiredSize,
                                        WriterRefusal& refusal, Make&& make);
    // Keeps or replaces the current drive for a request, among the writable
    // drives not in `passed`; may be empty.
    std::shared_ptr<Drive> PickDrive(int32_t trackId, int64_t time, int64_t requiredSize,
                                     const DriveNames& passed);
    std::shared_ptr<Drive> SelectDrive(int32_t trackId, int64_t time, int64_t requiredSize,
                                       const Drives& drives) const;
    std::shared_ptr<Drive> GetNewestRecordedDrive(const Drives& drives) const;
    std::shared_ptr<Drive> GetOldestRecordedDrive(const Drives& drives) const;
    // The size a writer on `drive` gets: R, or what is left down to the
    // smallest data file; 0 for none.
    int64_t SizeOnDrive(const Drive& drive, int64_t requiredSize) const;
    std::shared_ptr<FileWriter> MakeFileWriter(int32_t profile, int32_t trackId, int64_t time,
                                               int64_t requiredSize, WriterRefusal* refusal);
    // A writer of `size` on `drive` with the hour's index; what it made goes
    // again when the index cannot be had.
    std::shared_ptr<FileWriter> MakeFileWriterOn(Drive& drive, int32_t profile, int32_t trackId,
                                                 int64_t time, int64_t size,
                                                 WriterRefusal& refusal);
    std::shared_ptr<MetaDataWriter> MakeMetaDataWriter(int32_t trackId, int64_t time,
                                                       int64_t requiredSize,
                                                       WriterRefusal* refusal);
    // The overwriting request's rounds around `make(refusal)`, which makes
    // the writer under the channel's lock.
    template <class Writer, class Make>
    std::shared_ptr<Writer> MakeOverwriting(int64_t time, int64_t requiredSize, bool backFill,
                                            WriterRefusal* refusal, Make&& make);
    // Notes the hour of `time` as the one the channel writes and, while it
    // records, holds it (HoldWritingHour).
    void NoteWritingHour(int64_t time);
    // Registers the writing hour on each writable drive in the folder-in-use
    // container, which marks it for the other processes; lets go of it
    // when the channel does not record.
    void HoldWritingHour();
    // Whether one of `drives` takes a file of `requiredSize` bytes for this
    // channel (or the smallest data file a short drive still gets).
    bool RoomForFile(const Drives& drives, int64_t requiredSize) const;
    // Removes this channel's hour of `hour` on each of `drives` where no
    // folder-in-use container of this object or of `sameId` (the other
    // objects of the same id) lists it, unless one of them records and
    // writes on that hour or an earlier one; under the locks of all of
    // them. A folder already gone is passed by, one that cannot be removed
    // is logged and passed by. Answers the number of folders removed.
    int RemoveHourUnlessKept(const Drives& drives, int64_t hour,
                             const std::vector<std::shared_ptr<Channel>>& sameId);
    // The hour from which the channel keeps every hour: the one it writes
    // on while it records; INT64_MAX otherwise.
    int64_t KeepsFrom() const;

    Drives RecordedSnapshot() const;
    // The first and last recorded hours over `drives`; empty when none.
    std::optional<Span> RecordedSpan(const Drives& drives) const;
    std::shared_ptr<FileReader> MakeReader(const Drive& drive, int64_t hour, int32_t trackId,
                                           uint32_t profileType) const;
    std::shared_ptr<FileReader> WalkReaders(uint32_t mediaId, int32_t trackId, int64_t time,
                                            uint32_t profileType, bool forward,
                                            const FinderRule& rule, bool* damaged = nullptr);
    // Calls `visit(drive, hour)` for the hours of [start, end] within the
    // recorded span, each on every drive in order.
    template <class Visit>
    void ForEachHour(const Drives& drives, int64_t start, int64_t end, Visit&& visit) const;
    mutable ContainerMutex mutex_;
    common::AsioThreadPool* const pool_;
    const std::shared_ptr<BufferPool> bufferPool_;
    const std::string id_;
    const Clock clock_;
    std::atomic<uint32_t> retentionPeriod_;
    std::atomic<bool> useOverwrite_;
    std::atomic<int64_t> overwriteMargin_;
    std::atomic<bool> recording_{false};
    // The start of the hour of the last writer request of profile 1 or 2 or
    // of metadata; 0 before the first.
    std::atomic<int64_t> writingHour_{0};
    // The registrations of the writing hour, by key; under writingMutex_.
    mutable std::mutex writingMutex_;
    std::map<std::string, std::unique_ptr<FolderInUseRegistration>> writingHold_;
    const std::shared_ptr<ChannelDirectory> directory_;

    mutable std::mutex currentMutex_;
    std::shared_ptr<Drive> currentDrive_;  // under currentMutex_

    mutable std::mutex restMutex_;
    std::map<std::string, int64_t> restingUntil_;  // by drive name, under restMutex_

    const std::shared_ptr<FolderInUseContainer> folders_;
    const std::shared_ptr<DriveMap> recordedDrives_;
    const std::shared_ptr<DriveMap> writableDrives_;
};

}  // namespace orvale::recorder
