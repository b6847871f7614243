// Writes one data file of one channel, hour and profile, with that hour's
// index database.
//
// The owner hands it finished write buffers; the drive's write command
// handler runs one asynchronous data-file write per buffer, in order, under
// the channel id (so all writers of a channel on a drive take turns). Once a
// write's transfer is over the writer releases the channel's queue, so the
// next write is on its way while this one finishes; it copies the rows of
// the buffer's seconds and is done with the buffer (`written` tells the owner
// so: the buffer is the owner's again). A write that a flush at a
// recording's pace or at Close covers at once gives its buffer back only once
// that flush is over, so that a failed flush leaves the owner the seconds to
// write elsewhere; any other goes back at once, as its owner's next buffer
// cannot start before it does.
//
// Flushing the data file costs milliseconds, so it is shared: a file is
// flushed at most once per the policy's interval (a second, counted from the
// last flush or the writer's creation), unless its bytes (128 MiB) are
// unflushed, and once Close has seen the last transfer end. The rows of
// finished writes wait for the flush that covers their bytes, at most about
// an interval; then one transaction commits them all, in file order. The
// next write's completion or a timer on the I/O service, whichever comes
// first, takes a flush that fell due; a write that comes an interval after
// the last flush (a recording at its pace) is flushed at once. The data file
// holds each write's first sector, which overwrites the end record of the
// write before, until the flush has forced out the rest (DataFile.h): a
// second is read on to the next end record, which a cut must not leave
// before zeros. So no row reaches the disk before the bytes it points at,
// nor before the end record that ends them, and a power cut loses at
// most about an interval more than the seconds still in memory (the index's
// log is made durable every IndexFile::kDurableEvery on the same job). The
// owner hears of a write's result, in file order, only after its rows are
// committed (or their flush failed). A failed write or flush adds no rows and
// is reported failed, never as a success; once a flush failed every later
// batch fails too; the writer takes no more seconds (HasFailed), as after an
// index write that failed on a damaged index (TakeIndexLoss). Close
// flushes and commits every pending row, waits for every result, marks the
// data file's last index row, folds the index's log into the hour file (so
// that its first reader has none to fold), trims the file and, for an ARB
// writer, merges
// its ".kvtarb" index into the hour's ".kvtidx"; then the data files of the
// hour's folder that no row names any more (seconds stored again in a newer
// file) are deleted. A writer in a folder of the drive map marks its data
// file open until then (UnnamedDataFiles.h), so that a start after a crash
// finds and deletes what the crash left unnamed.
//
// Lock order: the handler's lock, then `mutex_`, then the queue's lock;
// `stateMutex_` is taken alone. The writer never calls into the handler
// while it holds `mutex_`, and flushes, commits and reports without any of
// its locks (a start waits for `mutex_` under the handler's lock); Close
// waits for its results without them. Callbacks never run under its locks.
// Registers its hour folder as in use. Held by shared pointers (queued
// commands and rows waiting for a flush keep it alive until they are
// reported; the timer holds it only weakly).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/ConcurrentVector.h"
#include "recorder/storage/FolderInUseContainer.h"
#include "recorder/store/DataFile.h"
#include "recorder/store/IndexFile.h"
#include "recorder/store/RecordFileInfo.h"
#include "recorder/store/UnnamedDataFiles.h"
#include "recorder/store/WriteBuffer.h"
#include "recorder/store/WriteCommandHandler.h"

namespace orvale::recorder {

class FileWriter : public std::enable_shared_from_this<FileWriter> {
  public:
    // (queue index, error code (0 = success), error text, bytes written,
    // time of the last written second, track id).
    using ResultCallback = WriteCommandHandler::Done;
    // The buffer's bytes are written and the writer is done with it; its
    // result follows once its rows are committed.
    using Written = std::function<void()>;

    // When rows waiting for the flush of their bytes get it: once `interval`
    // has passed since the last flush, or `bytes` wait, whichever comes first.
    struct FlushPolicy {
        std::chrono::milliseconds interval{1000};
        int64_t bytes = int64_t{128} << 20;
    };
    // For tests: the policy of writers created from now on; a default
    // FlushPolicy restores the normal one.
    static void SetFlushPolicyForTesting(FlushPolicy policy);

    // `driveName` is the letter of the drive the track folder lies on; an
    // empty name means a folder outside the drive map (no presence check).
    static std::shared_ptr<FileWriter> Create(int32_t trackId, std::filesystem::path trackFolder,
                                              std::string driveName, boost::asio::io_context& io,
                                              std::shared_ptr<WriteCommandHandler> handler,
                                              std::shared_ptr<FolderInUseContainer> folders);

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates the track folder and the preallocated data file, named by the
    // location's start second, or by the next second of its hour whose name
    // no file holding records has taken (an earlier one when no later one is
    // free).
    bool CreateDataFile(const record_file_info_s& location, int64_t requiredSize);
    // Creates the track folder and the hour's index database when missing.
    bool CreateIndexFile(const record_file_info_s& location);
    // Whether the last create failed because another writer (another
    // process, as a rule) holds the data file or the hour's index.
    bool HeldElsewhere() const { return heldElsewhere_; }
    // Queues one buffer; the callback gets the write's result. `written`, if
    // given, is called before it once the transfer succeeded (for a write a
    // flush at a recording's pace or at Close covers, once that flush
    // succeeded): the writer no longer needs the buffer (never for a failed
    // write or flush). Always true.
    bool Write(const std::shared_ptr<WriteBuffer>& buffer, ResultCallback callback,
               Written written = nullptr);
    // Waits for the queued buffers, flushes the data file and commits every
    // row waiting for it, then finishes the index and the data file.
    void Close();

    // Bytes still free in the data file after the queued buffers.
    int64_t GetRemainingSize() const;
    int64_t GetStartTime() const;
    int32_t GetTrackId() const { return trackId_; }
    int32_t GetProfile() const;
    // Whether a write of this writer failed: it takes no more seconds.
    bool HasFailed() const { return failed_; }
    // Whether the hour's index was found damaged (it could not be set aside
    // and made anew, when the writer failed for it).
    bool IndexDamaged() const { return indexDamaged_; }
    // Whether seconds indexed in the hour were lost since the last call (a
    // damaged index was set aside and made anew, or a write into it failed);
    // clears it. The data file keeps their bytes.
    bool TakeIndexLoss() { return indexLoss_.exchange(false); }
    // Whether the writer's track folder still exists (a removed hour or an
    // unmounted drive stops the writer).
    bool FolderExists() const;
    const std::string& GetDriveName() const { return driveName_; }
    const std::filesystem::path& GetFolderPath() const { return folderPath_; }
    std::shared_ptr<DataFile> GetDataFile() const;
    std::shared_ptr<IndexFile> GetIndexFile() const;

    // "YYYYMMDDHH0000" + ".kvtidx" (".kvtarb" for the ARB profile).
    static std::string MakeIndexFileName(int64_t time, int profile);
    // "YYYYMMDDhhmmss" + ".kvtldt" for the low profile, ".kvthdt" otherwise.
    static std::string MakeDataFileName(int64_t time, int profile);

    // The start of the write command of `buffer`; `release` lets the next
    // command start once the transfer is over.
    void OnWriteCommand(unsigned queue, WriteCommandHandler::Done done,
                        WriteCommandHandler::Release release,
                        const std::shared_ptr<WriteBuffer>& buffer, Written written);

  private:
    FileWriter(int32_t trackId, std::filesystem::path trackFolder, std::string driveName,
               boost::asio::io_context& io, std::shared_ptr<WriteCommandHandler> handler,
               std::shared_ptr<FolderInUseContainer> folders);

    // The index rows of one buffer's seconds.
    struct SecondRows {
        std::vector<dual_track_row_s> seconds;
        std::vector<index_row_s> rows;
        std::vector<timeline_flags_s> timeline;
    };
    // A written buffer on its way to its owner: the rows to commit once a
    // flush covers its `bytes`, then the report of its result (the flush's
    // error, if any).
    struct Finishing {
        SecondRows rows;
        uint64_t bytes = 0;
        std::function<void(const std::error_code&)> report;
        Written written;  // to call once flushed, if the buffer has not gone back yet
    };

    bool MakeFolder() const;
    void OnWriteDone(const std::shared_ptr<WriteBuffer>& buffer, const std::error_code& error,
                     const WriteCommandHandler::Release& release, const Written& written,
                     std::function<void(const std::error_code&)> report);
    // Counts a write's transfer over and queues its rows, if any, for the
    // flush that covers its bytes; starts the flush when due, or sets the
    // timer for it.
    void FinishInOrder(std::optional<Finishing> finishing);
    bool HasIndex() const;
    // Whether a write finishing now keeps its buffer until its flush is
    // over: one a flush at a recording's pace (the interval passed) or at
    // Close covers at once. A write whose rows wait, or that fills the bytes
    // bound (a conversion's pace, its flush shared with the writes before
    // it, whose buffers went back), gives it back at once.
    bool KeepsBufferForFlush();
    // Under `stateMutex_`.
    bool FlushDueLocked(std::chrono::steady_clock::time_point now) const;
    void ArmTimerLocked();
    void OnFlushTimer();
    // Flushes and commits what is due, then reports it, until nothing is.
    void RunFinishing();
    // Forces the data of the writes about to be indexed to the device.
    std::error_code FlushData();
    void MakeIndexDurable(bool now);
    static SecondRows RowsOf(const WriteBuffer& buffer);
    // The rows of `batch`'s writes, in file order; takes them out of it.
    static SecondRows JoinedRows(std::deque<Finishing>& batch);
    void WriteIndexRows(const SecondRows& rows);
    void OnResultReported();
    void MergeArbIndex();

    mutable std::recursive_mutex mutex_;
    boost::asio::io_context& io_;
    const int32_t trackId_;
    // Buffers handed to Write whose transfer is not over, in order.
    ConcurrentVector<std::shared_ptr<WriteBuffer>> writeBuffers_;
    std::shared_ptr<IndexFile> indexFile_;
    std::shared_ptr<DataFile> dataFile_;
    // Held from before the data file is made until Close has committed its
    // rows; only for a folder of the drive map.
    std::unique_ptr<OpenDataFileMark> mark_;
    record_file_info_s location_;
    const std::filesystem::path folderPath_;
    const std::string driveName_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> heldElsewhere_{false};
    std::atomic<bool> indexDamaged_{false};
    std::atomic<bool> indexLoss_{false};
    std::atomic<bool> wroteRows_{false};        // a batch of rows was committed
    std::atomic<bool> supersededOther_{false};  // ... replacing another file's row
    std::shared_ptr<WriteCommandHandler> commandHandler_;
    std::shared_ptr<FolderInUseContainer> folders_;
    FolderInUseRegistration hour_;

    const FlushPolicy policy_;
    std::error_code flushError_;  // sticky; touched only by the running RunFinishing

    std::mutex stateMutex_;            // guards what follows
    std::deque<Finishing> finishing_;  // written, waiting for a flush, in file order
    int64_t unflushedBytes_ = 0;       // of finishing_
    std::chrono::steady_clock::time_point lastFlush_;  // or the creation
    bool finishingRuns_ = false;                       // a RunFinishing job has it
    bool closing_ = false;                             // due once no transfer is left
    size_t transfersLeft_ = 0;  // writes handed to Write whose transfer is not over
    bool timerArmed_ = false;
    boost::asio::steady_timer timer_;
    size_t unreported_ = 0;             // buffers whose owner has not had the result
    std::condition_variable reported_;  // Close waits for unreported_ == 0
};

}  // namespace orvale::recorder
