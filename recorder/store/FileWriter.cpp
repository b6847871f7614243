#include "recorder/store/FileWriter.h"

#include <cstdio>
#include <utility>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/timer/timer.hpp>

#include "common/GlobalNames.h"
#include "common/Log.h"
#include "platform/Time.h"
#include "recorder/database/DatabaseFile.h"
#include "recorder/store/HourFileName.h"
#include "recorder/store/TrackFolder.h"
#include "recorder/store/UnnamedDataFiles.h"

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogFatal;
using common::kLogInfo;
using common::kLogTrace;
using common::kLogWarning;

namespace {

constexpr size_t kTooManyBuffers = 5;

std::mutex policyMutex;
FileWriter::FlushPolicy flushPolicy;

FileWriter::FlushPolicy CurrentFlushPolicy() {
    std::lock_guard lock(policyMutex);
    return flushPolicy;
}

// The table and dual-track column a profile writes (the low profile, or the
// normal one for every other value).
int IndexProfile(int profile) {
    return profile == kProfileLow ? kProfileLow : kProfileNormal;
}

}  // namespace

std::shared_ptr<FileWriter> FileWriter::Create(int32_t trackId, fs::path trackFolder,
                                               std::string driveName, boost::asio::io_context& io,
                                               std::shared_ptr<WriteCommandHandler> handler,
                                               std::shared_ptr<FolderInUseContainer> folders) {
    return std::shared_ptr<FileWriter>(new FileWriter(trackId, std::move(trackFolder),
                                                      std::move(driveName), io, std::move(handler),
                                                      std::move(folders)));
}

FileWriter::FileWriter(int32_t trackId, fs::path trackFolder, std::string driveName,
                       boost::asio::io_context& io, std::shared_ptr<WriteCommandHandler> handler,
                       std::shared_ptr<FolderInUseContainer> folders)
    : io_(io),
      trackId_(trackId),
      folderPath_(std::move(trackFolder)),
      driveName_(std::move(driveName)),
      commandHandler_(std::move(handler)),
      folders_(std::move(folders)),
      hour_(folders_, HourFolderKeyOfTrackFolder(folderPath_)),
      policy_(CurrentFlushPolicy()),
      lastFlush_(std::chrono::steady_clock::now()),
      timer_(io) {}

void FileWriter::SetFlushPolicyForTesting(FlushPolicy policy) {
    std::lock_guard lock(policyMutex);
    flushPolicy = policy;
}

std::string FileWriter::MakeIndexFileName(int64_t time, int profile) {
    return HourFileName(
        time, profile == kProfileArb ? common::kArbIndexExtension : common::kIndexExtension);
}

std::string FileWriter::MakeDataFileName(int64_t time, int profile) {
    const std::tm utc = platform::UtcTime(time);
    char name[32];
    std::snprintf(name, sizeof(name), "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return name +
           (profile == kProfileLow ? common::kLowDataExtension : common::kNormalDataExtension);
}

bool FileWriter::MakeFolder() const {
    if (MakeTrackFolder(folderPath_, driveName_)) return true;
    OLOG(kLogFatal) << "Failed to create a directory. path = " << folderPath_;
    return false;
}

bool FileWriter::FolderExists() const {
    std::error_code error;
    return fs::is_directory(folderPath_, error);
}

bool FileWriter::CreateDataFile(const record_file_info_s& location, int64_t requiredSize) {
    std::lock_guard lock(mutex_);
    if (!MakeFolder()) return false;
    location_ = location;
    // A name taken by a file that holds records (an hour recorded or
    // converted before, a camera clock stepped back) is never reused: the
    // file goes on under the next free name of the hour, or else an earlier
    // one (a file begun at the hour's last second has no later name), so
    // that the index rows of its seconds point at the new bytes and the old
    // file keeps what is still indexed to it. Readers find a file by its
    // rows, whatever second its name gives.
    const int64_t hourEnd = HourStart(location.startTime) + 3599;
    for (int64_t tried = 0; tried < 3600; ++tried) {
        const int64_t later = location.startTime + tried;
        const int64_t second = later <= hourEnd ? later : hourEnd - tried;
        const fs::path path = folderPath_ / MakeDataFileName(second, location.profile);
        std::error_code error;
        dataFile_ = std::make_shared<DataFile>(path, io_);
        // Marked before it exists: a crash from here on leaves the mark.
        if (!driveName_.empty()) {
            mark_ = OpenDataFileMark::Take(RecordingRootOfTrackFolder(folderPath_), path);
        }
        boost::timer::cpu_timer timer;
        if (dataFile_->Create(location.channelId, location.trackId, requiredSize)) {
            // No row may name bytes a power cut can take (DataFile.h).
            dataFile_->HoldFirstSectors();
            opened_ = true;
            OLOG(kLogTrace) << "Create DATA FILE TIME: " << timer.format();
            return true;
        }
        // Only what this call made goes; a refused file that holds records stays.
        if (dataFile_->MadeFile()) fs::remove(path, error);
        mark_.reset();
        heldElsewhere_ = dataFile_->HeldByAnotherWriter();
        if (!dataFile_->HeldRecords()) break;
        OLOG(kLogInfo) << "A data file of the hour holds records; the next name is tried. path = "
                       << path;
    }
    OLOG(kLogFatal) << "Failed to create a data file. path = "
                    << folderPath_ / MakeDataFileName(location.startTime, location.profile);
    dataFile_.reset();
    return false;
}

bool FileWriter::CreateIndexFile(const record_file_info_s& location) {
    std::lock_guard lock(mutex_);
    if (!MakeFolder()) return false;
    location_ = location;
    const fs::path path = folderPath_ / MakeIndexFileName(location.startTime, location.profile);
    indexFile_ = std::make_shared<IndexFile>(path, folders_);
    boost::timer::cpu_timer timer;
    // An existing file (the other profile's writer, or an earlier data file
    // of the hour) keeps its rows; one that a crash left without its
    // pre-filled rows is completed, or its seconds could never be found.
    if (!indexFile_->Open(HourStart(location.startTime))) {
        OLOG(kLogFatal) << "Failed to open a index file. path = " << path;
        heldElsewhere_ = indexFile_->HeldElsewhere();
        indexDamaged_ = indexFile_->FoundDamage();
        indexFile_.reset();
        return false;
    }
    if (indexFile_->TakeReplacedDamaged()) indexLoss_ = true;
    OLOG(kLogTrace) << "Create INDEX FILE TIME: " << timer.format();
    opened_ = true;
    return true;
}

bool FileWriter::Write(const std::shared_ptr<WriteBuffer>& buffer, ResultCallback callback,
                       Written written) {
    {
        std::lock_guard lock(stateMutex_);
        ++unreported_;
        ++transfersLeft_;
    }
    writeBuffers_.Add(buffer);
    const std::shared_ptr<FileWriter> self = shared_from_this();
    WriteCommandHandler::Command command;
    command.startOverlapping = [self, buffer, written = std::move(written)](
                                   unsigned queue, WriteCommandHandler::Done done,
                                   WriteCommandHandler::Release release) {
        self->OnWriteCommand(queue, std::move(done), std::move(release), buffer, written);
    };
    command.completion = [self, buffer, callback = std::move(callback)](
                             uint32_t queue, int32_t error, const std::string& message,
                             uint64_t bytes, int64_t lastTime, int32_t trackId) {
        // Whatever the callback does, Close must hear of the result.
        struct Reported {
            FileWriter& writer;
            ~Reported() { writer.OnResultReported(); }
        } reported{*self};
        // Still queued only when its command never started.
        self->writeBuffers_.EraseFirst(buffer);
        if (callback) callback(queue, error, message, bytes, lastTime, trackId);
    };
    commandHandler_->Enqueue(location_.channelId, std::move(command));
    // The drive falls behind this channel for a while; every buffer is
    // still written.
    if (const size_t queued = writeBuffers_.Size(); queued > kTooManyBuffers) {
        OLOG(kLogWarning) << "Path[" << folderPath_
                        << "], Write Buffer is too much. size = " << queued;
    }
    return true;
}

void FileWriter::OnWriteCommand(unsigned queue, WriteCommandHandler::Done done,
                                WriteCommandHandler::Release release,
                                const std::shared_ptr<WriteBuffer>& buffer, Written written) {
    std::shared_ptr<DataFile> dataFile;
    int32_t trackId = 0;
    {
        std::lock_guard lock(mutex_);
        dataFile = dataFile_;
        trackId = location_.trackId;
    }
    std::weak_ptr<FileWriter> weak = weak_from_this();
    auto completion = [weak, buffer, done = std::move(done), release = std::move(release),
                       written = std::move(written), queue,
                       trackId](const std::error_code& error, uint64_t bytes, int64_t lastTime) {
        std::function<void(const std::error_code&)> report =
            [done, queue, bytes, lastTime, trackId](const std::error_code& result) {
                done(queue, result.value(), result ? result.message() : std::string(),
                     result ? 0 : bytes, lastTime, trackId);
            };
        if (auto self = weak.lock()) {
            self->OnWriteDone(buffer, error, release, written, std::move(report));
        } else {
            // The queue moves on whatever happened to the writer.
            OLOG(kLogTrace) << "Already Deleted a object of the RecordFile";
            report(error);
        }
    };
    if (!dataFile || !FolderExists()) {
        // A removed hour folder or a lost drive: stop with an error rather
        // than write into a file that nobody can find any more.
        const auto error = std::make_error_code(std::errc::no_such_file_or_directory);
        boost::asio::post(io_,
                          [completion = std::move(completion), error] { completion(error, 0, 0); });
        return;
    }
    dataFile->Write(buffer, std::move(completion));
}

void FileWriter::OnWriteDone(const std::shared_ptr<WriteBuffer>& buffer,
                             const std::error_code& error,
                             const WriteCommandHandler::Release& release, const Written& written,
                             std::function<void(const std::error_code&)> report) {
    writeBuffers_.EraseFirst(buffer);
    if (error) failed_ = true;
    // A write with no rows to commit (failed, or a writer without an index)
    // is reported at once; the handler keeps the reports in queue order.
    // Failed writes add none.
    if (error || !HasIndex()) {
        if (release) release();
        FinishInOrder(std::nullopt);
        report(error);
        return;
    }
    Finishing finishing{RowsOf(*buffer), buffer->UsedLength(), std::move(report), nullptr};
    // The transfer is over: the next write may start while this one's rows
    // wait for their flush.
    if (release) release();
    // The buffer goes back now, unless a flush at a recording's pace or at
    // Close is due for it: then it goes once that flush is over, ahead of
    // the rows' commit, and if the flush fails the owner still has it to
    // write elsewhere.
    if (written) {
        if (KeepsBufferForFlush()) {
            finishing.written = written;
        } else {
            written();
        }
    }
    FinishInOrder(std::move(finishing));
}

// Called only from a write's completion, whose job returns right after: a
// flush due now is its continuation, behind the next write it may have
// started.
void FileWriter::FinishInOrder(std::optional<Finishing> finishing) {
    {
        std::lock_guard lock(stateMutex_);
        const auto now = std::chrono::steady_clock::now();
        --transfersLeft_;
        if (finishing) {
            unflushedBytes_ += static_cast<int64_t>(finishing->bytes);
            finishing_.push_back(std::move(*finishing));
        }
        if (finishingRuns_) return;  // it looks again before it stops
        if (!FlushDueLocked(now)) {
            ArmTimerLocked();
            return;
        }
        finishingRuns_ = true;
    }
    boost::asio::defer(io_, [self = shared_from_this()] { self->RunFinishing(); });
}

bool FileWriter::HasIndex() const {
    std::lock_guard lock(mutex_);
    return indexFile_ != nullptr;
}

bool FileWriter::KeepsBufferForFlush() {
    std::lock_guard lock(stateMutex_);
    // As FlushDueLocked will see it once this write's transfer is counted.
    const bool closingDue = closing_ && transfersLeft_ <= 1;
    return closingDue || std::chrono::steady_clock::now() >= lastFlush_ + policy_.interval;
}

bool FileWriter::FlushDueLocked(std::chrono::steady_clock::time_point now) const {
    if (finishing_.empty()) return false;
    // A closing writer flushes once its last transfer is over.
    return (closing_ && transfersLeft_ == 0) || unflushedBytes_ >= policy_.bytes ||
           now >= lastFlush_ + policy_.interval;
}

void FileWriter::ArmTimerLocked() {
    if (timerArmed_ || finishing_.empty()) return;
    timerArmed_ = true;
    timer_.expires_at(lastFlush_ + policy_.interval);
    // Weak: a writer that nobody holds any more has nothing left waiting.
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code&) {
        if (const auto self = weak.lock()) self->OnFlushTimer();
    });
}

void FileWriter::OnFlushTimer() {
    {
        std::lock_guard lock(stateMutex_);
        timerArmed_ = false;
        if (finishingRuns_) return;
        if (!FlushDueLocked(std::chrono::steady_clock::now())) {
            ArmTimerLocked();
            return;
        }
        finishingRuns_ = true;
    }
    RunFinishing();
}

void FileWriter::RunFinishing() {
    for (;;) {
        std::deque<Finishing> batch;
        {
            std::lock_guard lock(stateMutex_);
            const auto now = std::chrono::steady_clock::now();
            if (!FlushDueLocked(now)) {
                finishingRuns_ = false;
                ArmTimerLocked();
                return;
            }
            batch.swap(finishing_);
            unflushedBytes_ = 0;
            lastFlush_ = now;
        }
        // The bytes reach the device before any row that points at them can
        // (the log of the index may reach it at any time); one flush serves
        // every write finished meanwhile. Unflushed bytes get no rows: their
        // write is reported failed. After a failed flush a later one may
        // succeed without the lost pages, so none is trusted again.
        if (!flushError_) flushError_ = FlushData();
        if (!flushError_) {
            for (Finishing& next : batch) {
                if (next.written) std::exchange(next.written, nullptr)();
            }
            WriteIndexRows(JoinedRows(batch));
            // Before the reports: once the owner has heard them, Close may
            // use the index.
            MakeIndexDurable(false);
        } else {
            failed_ = true;
        }
        for (Finishing& next : batch) next.report(flushError_);
    }
}

std::error_code FileWriter::FlushData() {
    std::shared_ptr<DataFile> dataFile;
    {
        std::lock_guard lock(mutex_);
        dataFile = dataFile_;
    }
    if (!dataFile) return std::make_error_code(std::errc::bad_file_descriptor);
    const std::error_code error = dataFile->Flush();
    if (error) {
        failed_ = true;
        OLOG(kLogFatal) << "Failed to flush a data file. path = " << dataFile->GetPath() << ", "
                        << error.message();
    }
    return error;
}

void FileWriter::MakeIndexDurable(bool now) {
    std::shared_ptr<IndexFile> indexFile;
    {
        std::lock_guard lock(mutex_);
        indexFile = indexFile_;
    }
    if (indexFile) indexFile->MakeDurable(now);
}

void FileWriter::OnResultReported() {
    std::lock_guard lock(stateMutex_);
    --unreported_;
    reported_.notify_all();
}

FileWriter::SecondRows FileWriter::RowsOf(const WriteBuffer& buffer) {
    SecondRows rows;
    rows.seconds.reserve(buffer.GetSeconds().size());
    rows.timeline.reserve(buffer.GetSeconds().size());
    for (const auto& second : buffer.GetSeconds()) {
        const auto time = static_cast<int64_t>(second->firstFrameTime);
        rows.seconds.push_back({time, false, false});
        if (second->hasKeyFrame != 0) rows.rows.push_back(second->indexRow);
        timeline_flags_s flags;
        flags.time = time;
        flags.eventBits = second->eventBits;
        flags.analyticsBits = second->analyticsBits;
        flags.audioBits = second->audioBits;
        rows.timeline.push_back(flags);
    }
    return rows;
}

// One transaction for every write a flush covers: per write, its commit
// rewrote the same few pages of the hour's log again and again.
FileWriter::SecondRows FileWriter::JoinedRows(std::deque<Finishing>& batch) {
    if (batch.size() == 1) return std::move(batch.front().rows);
    SecondRows joined;
    for (Finishing& next : batch) {
        SecondRows& rows = next.rows;
        joined.seconds.insert(joined.seconds.end(), rows.seconds.begin(), rows.seconds.end());
        joined.rows.insert(joined.rows.end(), rows.rows.begin(), rows.rows.end());
        joined.timeline.insert(joined.timeline.end(), rows.timeline.begin(), rows.timeline.end());
        rows = {};
    }
    return joined;
}

void FileWriter::WriteIndexRows(const SecondRows& rows) {
    std::shared_ptr<IndexFile> indexFile;
    std::string dataFileName;
    int profile = kProfileNormal;
    {
        std::lock_guard lock(mutex_);
        if (!indexFile_ || !dataFile_) return;
        indexFile = indexFile_;
        dataFileName = dataFile_->GetFileName();
        profile = IndexProfile(location_.profile);
    }
    if (rows.seconds.empty()) {
        OLOG(kLogWarning) << "_writeBuffers is empty. Path = " << folderPath_;
        return;
    }
    // A failed index write is logged by the index database; the data stays.
    const bool written =
        indexFile->WriteSeconds(profile, rows.seconds, rows.rows, dataFileName, rows.timeline);
    if (indexFile->TakeReplacedDamaged()) indexLoss_ = true;
    if (indexFile->TakeSupersededOther()) supersededOther_ = true;
    if (written) wroteRows_ = true;
    if (!written && indexFile->FoundDamage()) {
        // Its seconds are lost to playback: the writer takes no more, and
        // the next one tries the hour's index again.
        indexLoss_ = true;
        indexDamaged_ = true;
        failed_ = true;
    }
}

void FileWriter::Close() {
    {
        // From now on every write is due at once: rows waiting for a flush
        // get it now rather than at the timer.
        std::lock_guard lock(stateMutex_);
        closing_ = true;
        if (!finishingRuns_ && FlushDueLocked(std::chrono::steady_clock::now())) {
            finishingRuns_ = true;
            boost::asio::post(io_, [self = shared_from_this()] { self->RunFinishing(); });
        }
    }
    if (!opened_ || !FolderExists()) return;
    {
        std::unique_lock lock(stateMutex_);
        reported_.wait(lock, [this] { return unreported_ == 0; });
        timer_.cancel();
    }
    std::lock_guard lock(mutex_);
    if (!opened_.exchange(false)) return;
    OLOG(kLogInfo) << "Close: " << folderPath_;
    if (indexFile_ && dataFile_) {
        indexFile_->CloseIndexRow(IndexProfile(location_.profile), dataFile_->GetFileName(),
                                  static_cast<uint64_t>(dataFile_->GetWrittenEnd()),
                                  static_cast<uint64_t>(dataFile_->GetLastTime()));
    }
    // The hour is left ready to read: the first reader (a search over the
    // hour just recorded, or a playback still open on it when this writer's
    // connection goes) has no log to fold in. An ARB index is merged and
    // goes instead.
    if (indexFile_ && location_.profile != kProfileArb) indexFile_->FoldLog();
    if (dataFile_) dataFile_->FinishWrite();
    if (location_.profile == kProfileArb) MergeArbIndex();
    // Every row of the file is committed (and merged): the mark goes, and a
    // file of the hour whose seconds all went to a newer file goes with it.
    // Only a writer whose rows replaced another file's (or an ARB merge,
    // which may) can have left such a file, and one that stored no row may
    // leave its own: any other close leaves the folder unread, so that a
    // stop costs the same however many files the hour holds.
    mark_.reset();
    const bool mayLeaveUnnamed =
        location_.profile == kProfileArb || supersededOther_ || !wroteRows_;
    if (!driveName_.empty() && mayLeaveUnnamed)
        DeleteUnnamedDataFiles(folderPath_, RecordingRootOfTrackFolder(folderPath_));
}

// Moves the ARB recording's index rows into the hour's index database in one
// transaction; the ".kvtarb" file goes only after that committed.
void FileWriter::MergeArbIndex() {
    if (!indexFile_) return;
    std::vector<index_row_s> rows;
    if (!indexFile_->ReadAllIndexRows(rows) || rows.empty()) return;
    std::vector<dual_track_row_s> high;
    if (!indexFile_->ReadHighTrackRows(high)) return;

    const fs::path target = folderPath_ / MakeIndexFileName(location_.startTime, kProfileNormal);
    auto hourIndex = std::make_shared<IndexFile>(target, folders_);
    if (!hourIndex->Open(HourStart(location_.startTime))) {
        OLOG(kLogFatal) << "Failed to open a index file. path = " << target;
        return;
    }
    if (!hourIndex->MergeArbRows(rows, high)) return;
    const fs::path arbPath = indexFile_->GetPath();
    indexFile_.reset();
    RemoveDatabaseFiles(arbPath);
    std::error_code error;
    if (fs::exists(arbPath, error)) {
        OLOG(kLogWarning) << "Failed to remove file = " << arbPath << ", Exeption: still there";
    }
}

int64_t FileWriter::GetRemainingSize() const {
    std::lock_guard lock(mutex_);
    if (!dataFile_) return 0;
    int64_t remaining = dataFile_->GetFileSize() - dataFile_->GetWrittenEnd();
    writeBuffers_.ForEach([&remaining](const std::shared_ptr<WriteBuffer>& buffer) {
        remaining -= static_cast<int64_t>(buffer->UsedLength());
    });
    return remaining;
}

int64_t FileWriter::GetStartTime() const {
    std::lock_guard lock(mutex_);
    return location_.startTime;
}

int32_t FileWriter::GetProfile() const {
    std::lock_guard lock(mutex_);
    return location_.profile;
}

std::shared_ptr<DataFile> FileWriter::GetDataFile() const {
    std::lock_guard lock(mutex_);
    return dataFile_;
}

std::shared_ptr<IndexFile> FileWriter::GetIndexFile() const {
    std::lock_guard lock(mutex_);
    return indexFile_;
}

}  // namespace orvale::recorder
