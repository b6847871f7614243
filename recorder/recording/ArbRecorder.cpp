/*
 * Records the ARB profile of one channel. Pushed frames go into a ProfileChunk, and the first
 * frame of each new second posts a write to the write strand once more than kSecondsPerWrite
 * finished seconds wait. A write gathers the oldest finished seconds that the channel's own
 * timeline shows as not yet recorded. It opens or reuses a file writer for their hour and writes
 * them asynchronously, with the buffer tracked in inFlight_ until OnWriteDone takes it back.
 * Status codes are posted to the status strand, where ReportStatus drops repeats before calling
 * the host's callback. Stop drains the queue, waits for the writes, closes the writer and frees
 * the hours held since the first frame.
 */
#include "recorder/recording/ArbRecorder.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

#include "common/AsioThreadPool.h"
#include "common/Log.h"
#include "recorder/playback/TimelineSearcher.h"
#include "recorder/recording/DataFileSize.h"
#include "recorder/recording/RecordDecisions.h"
#include "recorder/store/HourFileName.h"
#include "recorder/store/RecordFileInfo.h"

namespace orvale::recorder {
using common::kLogError;
using common::kLogInfo;
using common::kLogTrace;
using common::kLogWarning;

namespace {

// Codec values up to this bound mark video frames. PushAudioFrame demands a codec above it, so the
// one threshold separates the two kinds.
constexpr uint32_t kMaxVideoCodec = 0xFFFF;
// Passed as the margin of every new data file's size request.
constexpr int64_t kFileMarginSeconds = 120;
// How long Stop sleeps between its two flushes.
constexpr auto kStopSettle = std::chrono::milliseconds(100);
// The longest WaitForPostedStatus waits for the status strand to catch up.
constexpr auto kStatusPatience = std::chrono::seconds(1);
// Every bit is set in each field, so the recorder's own look-ups see spans of any event.
constexpr timeline_filter_s kEveryBit{0xFFFFFFFF, 0xFFFF, 0xFFFF};

int64_t NowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A frame the chunk can take: data present and a size no second exceeds,
// checked before the size enters any arithmetic.
bool FrameSizeOk(const void* data, uint32_t size) {
    return data != nullptr && size != 0 && size <= ProfileChunk::kSecondByteLimit;
}

// The first second in the buffer, or the current time for an empty buffer, used as the second a
// status report refers to.
int64_t FirstSecond(const WriteBuffer& buffer) {
    const auto& seconds = buffer.GetSeconds();
    return seconds.empty() ? NowSeconds() : static_cast<int64_t>(seconds.front()->firstFrameTime);
}

}  // namespace

// pool_ is dereferenced to build both strands, so a pool is required. Status reports and writes
// each run on their own strand, so reports stay in order and writes of this recorder never
// overlap.
ArbRecorder::ArbRecorder(std::shared_ptr<Channel> channel, int64_t maxFileBytes,
                         common::AsioThreadPool* pool)
    : pool_(pool),
      statusStrand_(pool_->IoService()),
      writeStrand_(pool_->IoService()),
      maxFileBytes_(maxFileBytes),
      channel_(std::move(channel)),
      channelId_(channel_->GetId()),
      chunk_(std::make_shared<ProfileChunk>(channelId_, kProfileArb)) {}

ArbRecorder::~ArbRecorder() = default;

bool ArbRecorder::Start(uint32_t trackId) {
    std::lock_guard lock(mutex_);
    if (retired_) {
        OLOG(kLogWarning) << "CH=[" << channelId_
                          << "] Refused to start ARB Recording: the recorder was deleted";
        return false;
    }
    trackId_ = trackId;
    if (started_) {
        OLOG(kLogWarning) << "CH=[" << channelId_ << "] Already Started ARB Recording ";
        return false;
    }
    started_ = true;
    // A fresh run starts clean: lastPushSecond_ at 0 makes the first frame count as a new second.
    // The cleared flags let the first RECORDING report through.
    lastPushSecond_ = 0;
    writing_ = writeError_ = noWriter_ = false;
    videoCount_ = audioCount_ = 0;
    chunk_->SetUseFrameTime(true);
    chunk_->RestartClock();
    chunk_->StartEvent(RECORD_ARB, 0, false);
    OLOG(kLogInfo) << "CH=[" << channelId_ << "]Started ARB Recording";
    return true;
}

void ArbRecorder::Stop(bool notify) {
    OLOG(kLogInfo) << "CH=[" << channelId_ << "] Ready for stop ARB Recording.";
    std::lock_guard lock(mutex_);
    // Clearing started_ first makes every later push return false. The sleep covers only frames
    // that were already past the test.
    started_ = false;
    chunk_->Flush();
    // Lets a frame that passed the started test just before reach the chunk.
    std::this_thread::sleep_for(kStopSettle);
    chunk_->Flush();
    // Every received second is written: each run takes at least one second,
    // so the queue shrinks until it is empty.
    for (size_t queued = chunk_->GetFinishedSecondCount(); queued > 0;) {
        WriteQueuedSeconds();
        const size_t left = chunk_->GetFinishedSecondCount();
        // Stop exits the loop if a run leaves the count unchanged, so it cannot spin. With
        // started_ false, WriteQueuedSeconds writes any count above zero.
        if (left >= queued) break;
        queued = left;
    }
    chunk_->Reset();
    // Stop waits for every write before closing the writer. Their completions then post their
    // statuses before WaitForPostedStatus below.
    WaitForWrites();
    CloseWriter();
    {
        std::lock_guard hold(holdMutex_);
        heldHours_.Clear();
        // -1 makes the first frame after a later Start hold its hour anew.
        heldHour_ = -1;
    }
    chunk_->StopEvent(RECORD_ARB, 0);
    if (notify) {
        // What the writes reported comes first: a caller that hears the
        // stop has heard of every second that was not stored.
        WaitForPostedStatus();
        // Reported directly rather than posted, so STOPPED reaches the callback before Stop
        // returns.
        ReportStatus(ARB_STATUS_STOPPED, NowSeconds());
    }
    OLOG(kLogInfo) << "CH=[" << channelId_
                   << "]Stoped ARB Recording. ARB Last Received Record Frame : V = "
                   << videoCount_.load() << ", A = " << audioCount_.load();
    videoCount_ = audioCount_ = 0;
}

// Returns true only when a running recording was stopped here. Stop(false) sends no STOPPED
// report, and ReleaseRetired(true) sends it later.
bool ArbRecorder::Retire() {
    std::lock_guard lock(mutex_);
    retired_ = true;
    if (!started_) return false;
    Stop(false);
    return true;
}

void ArbRecorder::ReportStopped() {
    ReportStatus(ARB_STATUS_STOPPED, NowSeconds());
}

// STOPPED is reported before the locks are taken. The chunk's queue and schedule and the callback
// are then dropped, so no later status reaches the host. Locks are taken in the order mutex_ then
// callbackMutex_, as in SetRecordCallback.
void ArbRecorder::ReleaseRetired(bool stopped) {
    if (stopped) ReportStopped();
    std::lock_guard lock(mutex_);
    chunk_->Reset();
    chunk_->ForgetSchedule();
    std::lock_guard callbackLock(callbackMutex_);
    callback_ = nullptr;
}

void ArbRecorder::SetRecordCallback(RecorderEventCallback callback) {
    std::lock_guard lock(mutex_);
    if (retired_) return;
    std::lock_guard callbackLock(callbackMutex_);
    callback_ = std::move(callback);
}

bool ArbRecorder::PushVideoFrame(const video_frame_header_s& header, const void* data,
                                 uint32_t size) {
    // started_ is read without mutex_, so frame input never blocks on Stop. A frame racing Stop is
    // covered by Stop's settle and by HoldHourOf's own test.
    if (!started_) return false;
    if (!FrameSizeOk(data, size) || static_cast<uint32_t>(header.codec) > kMaxVideoCodec) {
        OLOG(kLogError) << "CH = [" << channelId_ << "]Invalid Arguments frameBuffer = "
                        << (data != nullptr ? "OK" : "nullptr") << ", frameSize = " << size
                        << ", Codec = " << header.codec;
        return false;
    }
    if (!IsStorableTime(header.time)) {
        OLOG(kLogError) << "CH = [" << channelId_
                        << "]Invalid Arguments frameTime = " << header.time
                        << ", outside 1970-01-01 to 9999-12-31";
        return false;
    }
    // Frames of other profiles are accepted and not stored.
    if (header.profile != kProfileArb) return true;
    // Held from the first frame on: the look-ups and writes of its seconds
    // find the hour as it was, whenever they come.
    HoldHourOf(static_cast<int64_t>(header.time));
    ++videoCount_;
    chunk_->AddVideoFrame(header, data, static_cast<int32_t>(size), 0);
    const auto second = static_cast<int64_t>(header.time);
    // exchange lets only the first frame of a new second post a write. At 30 frames a second, that
    // is at most one post per second, and only when more than kSecondsPerWrite finished seconds
    // wait.
    if (lastPushSecond_.exchange(second) != second &&
        chunk_->GetFinishedSecondCount() > kSecondsPerWrite) {
        // The weak reference makes a write queued for a destroyed recorder do nothing.
        boost::asio::post(writeStrand_, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->WriteQueuedSeconds();
        });
    }
    return true;
}

bool ArbRecorder::PushAudioFrame(const audio_frame_header_s& header, const void* data,
                                 uint32_t size) {
    if (!started_ || !useAudio_) {
        OLOG(kLogTrace) << "CH=[" << channelId_ << "]Running : " << started_.load()
                        << ", Use : " << useAudio_.load();
        return false;
    }
    // Audio codecs must lie above kMaxVideoCodec.
    if (!FrameSizeOk(data, size) || static_cast<uint32_t>(header.codec) <= kMaxVideoCodec) {
        OLOG(kLogError) << "CH=[" << channelId_ << "]Invalid Arguments frameBuffer = "
                        << (data != nullptr ? "OK" : "nullptr") << ", frameSize = " << size
                        << ", Codec = " << header.codec;
        return false;
    }
    // Audio frames hold no hour and post no write. Only video frames start writes.
    if (header.profile != kProfileArb) return true;
    ++audioCount_;
    chunk_->AddAudioFrame(header, data, static_cast<int32_t>(size));
    return true;
}

void ArbRecorder::UseAudioRecord(bool use) {
    std::lock_guard lock(mutex_);
    OLOG(kLogInfo) << "CH=[" << channelId_ << "] ARB UseAudioRecord = " << use;
    useAudio_ = use;
}

void ArbRecorder::UseEncrypt(bool use) {
    OLOG(kLogInfo) << "CH=[" << channelId_ << "] ARB UseEncrypt = " << use;
    useEncrypt_ = use;
}

bool ArbRecorder::SetSchedule(const media_schedule_s& schedule) {
    OLOG(kLogInfo) << "CH=[" << channelId_ << "] ARB SetSchedule";
    return chunk_->SetSchedule(schedule);
}

bool ArbRecorder::SetHoliday(const std::vector<media_holiday_s>& holidays) {
    OLOG(kLogInfo) << "CH=[" << channelId_ << "] ARB Set Holiday";
    return chunk_->SetHolidays(holidays);
}

void ArbRecorder::SetEncryptType(const media_encrypt_s& encrypt) {
    std::lock_guard lock(mutex_);
    OLOG(kLogInfo) << "CH=[" << channelId_ << "] ARB Encrypt Type = " << encrypt.type
                   << ", Algorithm = " << encrypt.algorithm;
    algorithm_ = encrypt.algorithm;
    type_ = encrypt.type;
    key_ = encrypt.key;
}

void ArbRecorder::LogFrameStatus() {
    OLOG(kLogInfo) << "CH[" << channelId_
                   << "], ARB Received Record Frame : V = " << videoCount_.exchange(0)
                   << ", A = " << audioCount_.exchange(0);
}

void ArbRecorder::GetTimeline(int64_t start, int64_t end, Timeline& out) {
    // Runs on the calling thread: the look-up never waits on the pool.
    const auto searcher =
        std::make_shared<TimelineSearcher>(1, TimelineSearcher::Channels{channel_}, nullptr);
    // With no pool, every task runs inside Work on this thread, so the wait in GetTimeline is
    // already satisfied and the timeline comes back complete.
    searcher->GetTimeline(start, end, kEveryBit, out);
}

// Spans are inclusive at both ends: a span 100..159 covers 159 but not 160. Any track's span marks
// the second as recorded.
bool ArbRecorder::IsNotRecorded(int64_t second, const Timeline& timeline) {
    for (const auto& track : timeline) {
        for (const timeline_record_s& span : track) {
            if (span.start <= second && second <= span.end) return false;
        }
    }
    return true;
}

// True when some recorded drive's track folder already has a file with the name this second's data
// file would get. Drives with no track path are skipped. A failed existence check counts as no
// file.
bool ArbRecorder::DataFileNameTaken(int64_t second) const {
    Channel::Drives drives;
    channel_->GetRecordedDrives(drives);
    const std::string name = FileWriter::MakeDataFileName(second, kProfileArb);
    std::error_code error;
    return std::any_of(drives.begin(), drives.end(), [&](const std::shared_ptr<Drive>& drive) {
        const auto track = drive->GetTrackPath(channelId_, second, static_cast<int>(trackId_));
        return !track.empty() && std::filesystem::exists(track / name, error);
    });
}

// Takes up to kSecondsPerWrite of the oldest finished seconds. One timeline look-up covers
// kLookupMargin on each side of the first second. The batch ends at a new hour or at a second
// outside that window.
std::shared_ptr<WriteBuffer> ArbRecorder::GatherSeconds() {
    auto buffer = std::make_shared<WriteBuffer>(ProfileChunk::kWriteBufferCapacity);
    Timeline timeline;
    int64_t lookedFrom = 0;
    // The window starts empty, since 0 is above -1, so the first second always triggers a look-up.
    int64_t lookedTo = -1;
    int64_t hour = 0;
    for (size_t round = 0; round < kSecondsPerWrite; ++round) {
        const auto oldest = chunk_->GetOldestSecondInfo();
        if (!oldest) break;
        const auto second = static_cast<int64_t>(oldest->firstFrameTime);
        const bool empty = buffer->GetSeconds().empty();
        // Seconds of another hour go to that hour's files; a second beyond
        // the looked-up window waits for a look-up of its own.
        if (!empty &&
            (!ProfileChunk::IsSameHour(hour, second) || second < lookedFrom || second > lookedTo)) {
            break;
        }
        if (second < lookedFrom || second > lookedTo) {
            timeline.clear();
            lookedFrom = second - kLookupMargin;
            lookedTo = second + kLookupMargin;
            GetTimeline(lookedFrom, lookedTo, timeline);
        }
        // A rejected second has already been popped and is dropped. While the buffer is empty the
        // search goes on; after that a rejected second ends the batch.
        const auto frames = chunk_->PopFinishedSecond();
        if (!frames) break;
        if (oldest->eventBits == 0 || !IsNotRecorded(second, timeline) ||
            DataFileNameTaken(second)) {
            if (empty) continue;
            break;
        }
        // The first accepted second fixes the hour that later seconds are compared against.
        if (empty) hour = second;
        buffer->Append(frames);
    }
    return buffer;
}

bool ArbRecorder::PrepareWriter(const WriteBuffer& buffer, int64_t first) {
    const auto bytes = static_cast<int64_t>(buffer.UsedLength());
    // Seconds that go on a GOP of the file stay in it (its key frame's row
    // reads them), a little past its size if need be.
    const bool goesOnGop = buffer.GetSeconds().front()->hasKeyFrame == 0;
    // The current writer is reused for the same track and hour when the bytes fit its remaining
    // size. A buffer that starts without a key frame is also kept, whatever its size.
    if (writer_ && writer_->GetTrackId() == static_cast<int32_t>(trackId_) &&
        ProfileChunk::IsSameHour(writer_->GetStartTime(), first) &&
        (goesOnGop || bytes < writer_->GetRemainingSize())) {
        return true;
    }
    CloseWriter();
    int64_t lowest = first;
    int64_t highest = first;
    for (const auto& second : buffer.GetSeconds()) {
        lowest = std::min(lowest, static_cast<int64_t>(second->firstFrameTime));
        highest = std::max(highest, static_cast<int64_t>(second->firstFrameTime));
    }
    data_file_request_s request;
    request.bytes = bytes;
    // For example, seconds from 7200 to 7229 give spannedSeconds = 7229 - 7200 + 1 = 30.
    request.spannedSeconds = highest - lowest + 1;
    request.firstSecond = first;
    request.marginSeconds = kFileMarginSeconds;
    request.maxFileBytes = maxFileBytes_;
    const int64_t required = DataFileSizeFor(request);
    const auto trackId = static_cast<int32_t>(trackId_);
    WriterRefusal refusal = WriterRefusal::kNone;
    writer_ = channel_->GetFileWriter(kProfileArb, trackId, first, required, &refusal);
    // On a drive kept full by overwrite there is never room left over: a
    // back-fill makes its room as the recording does, from the oldest hours
    // on (its own hour stays, held from its first frame).
    // An hour another writer holds, or whose damaged index is still in use
    // here, gains nothing by deleting recordings.
    const bool deletingHelps =
        refusal != WriterRefusal::kHeld && refusal != WriterRefusal::kDamaged;
    if (!writer_ && deletingHelps && channel_->GetUseOverwrite() &&
        channel_->HasHealthyWritableDrive()) {
        writer_ = channel_->GetFileWriterOverwriting(kProfileArb, trackId, first, required);
    }
    if (!writer_) return false;
    std::lock_guard hold(holdMutex_);
    // The new writer's hour folder stays held until Stop clears heldHours_.
    heldHours_.AddKey(channel_->GetFolders(), HourFolderKeyOfTrackFolder(writer_->GetFolderPath()));
    return true;
}

void ArbRecorder::HoldHourOf(int64_t second) {
    const int64_t hour = HourStart(second);
    // This lock-free check is the fast path for every frame of an already held hour. The test is
    // repeated under holdMutex_, because Stop clears the hold under that lock.
    if (heldHour_.load() == hour) return;
    std::lock_guard lock(holdMutex_);
    // A frame that passed the started test as Stop began holds nothing.
    if (!started_ || heldHour_.load() == hour) return;
    // Frame input never waits for a channel busy with an overwrite: the
    // next frame asks again.
    if (heldHours_.AddRange(*channel_, hour, hour, false)) heldHour_ = hour;
}

void ArbRecorder::WriteQueuedSeconds() {
    std::lock_guard lock(mutex_);
    try {
        const size_t queued = chunk_->GetFinishedSecondCount();
        // While recording, a write waits for kSecondsPerWrite finished seconds. After Stop has
        // cleared started_, any non-empty queue is written.
        if (queued == 0 || (started_ && queued < kSecondsPerWrite)) return;
        const std::shared_ptr<WriteBuffer> buffer = GatherSeconds();
        if (buffer->GetSeconds().empty()) return;
        buffer->SetTrackId(trackId_);
        buffer->SetProfile(kProfileArb);
        const int64_t first = FirstSecond(*buffer);
        if (!PrepareWriter(*buffer, first)) {
            PostStatus(ARB_STATUS_NO_FILE, first);
            PostStatus(ARB_STATUS_NOT_RECORDING, first);
            // With no writer, the gathered seconds are released unwritten, and the host hears
            // NO_FILE and NOT_RECORDING.
            chunk_->ReleaseWriteBuffer(buffer);
            return;
        }
        PostStatus(ARB_STATUS_FILE_OK, 0);
        if (!writer_->FolderExists()) {
            PostStatus(ARB_STATUS_WRITE_FAILED, first);
            PostStatus(ARB_STATUS_NOT_RECORDING, first);
            // CloseWriter posts the same failure again, and ReportStatus passes only the first.
            CloseWriter();
            return;
        }
        PostStatus(ARB_STATUS_RECORDING, first);
        // The buffer enters inFlight_ before Write. A completion on another thread can therefore
        // always find it, and OnWriteDone takes the oldest.
        inFlight_.Add(buffer);
        writer_->Write(buffer,
                       [weak = weak_from_this()](uint32_t, int32_t errorCode, const std::string&,
                                                 uint64_t, int64_t, int32_t) {
                           if (const auto self = weak.lock()) self->OnWriteDone(errorCode);
                       });
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH=[" << channelId_ << "] ARB Error: " << e.what();
    }
}

// Runs where the writer completes: the buffer leaves `inFlight_` at once, so
// that Stop's wait does not depend on the recorder's own pool; the reports go
// to the status strand.
void ArbRecorder::OnWriteDone(int32_t errorCode) {
    try {
        const std::shared_ptr<WriteBuffer> buffer = inFlight_.PopFront();
        const int64_t first = buffer ? FirstSecond(*buffer) : NowSeconds();
        if (errorCode != 0) {
            // A run of failures is logged once: WRITE_FAILED sets writeError_ and WRITE_OK clears
            // it.
            if (!writeError_) {
                OLOG(kLogError) << "CH=[" << channelId_
                                << "], ARB Record File ErrorCode = " << errorCode;
            }
            PostStatus(ARB_STATUS_WRITE_FAILED, first);
            PostStatus(ARB_STATUS_NOT_RECORDING, first);
        } else {
            PostStatus(ARB_STATUS_WRITE_OK, 0);
            PostStatus(ARB_STATUS_RECORDING, first);
        }
        // The buffer goes back to the chunk whatever the outcome.
        chunk_->ReleaseWriteBuffer(buffer);
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH=[" << channelId_ << "] ARB Error: " << e.what();
    }
    std::lock_guard lock(inFlightMutex_);
    // The notify runs under inFlightMutex_, which WaitForWrites checks its predicate under. A
    // waiter then either saw the new size or is already waiting when the notify comes.
    writesDone_.notify_all();
}

void ArbRecorder::WaitForWrites() {
    std::unique_lock lock(inFlightMutex_);
    writesDone_.wait(lock, [this] { return inFlight_.Size() == 0; });
}

void ArbRecorder::CloseWriter() {
    if (!writer_) return;
    try {
        // The seconds it took reach the hour's index only through the
        // merge at the close, which a vanished folder leaves undone.
        if (!writer_->FolderExists()) {
            PostStatus(ARB_STATUS_WRITE_FAILED, writer_->GetStartTime());
            PostStatus(ARB_STATUS_NOT_RECORDING, writer_->GetStartTime());
        }
        writer_->Close();
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << channelId_ << "], Exception : " << e.what();
    }
    writer_.reset();
}

void ArbRecorder::WaitForPostedStatus() {
    // On the strand itself, posting and then waiting would block the very strand that must run the
    // post.
    if (statusStrand_.running_in_this_thread()) return;
    auto done = std::make_shared<std::promise<void>>();
    auto posted = done->get_future();
    // The strand runs handlers in post order, so once this one runs, every status posted before it
    // has been reported.
    boost::asio::post(statusStrand_, [done] { done->set_value(); });
    // A pool that no longer runs (the engine going down) is not waited for.
    posted.wait_for(kStatusPatience);
}

void ArbRecorder::PostStatus(int32_t code, int64_t value) {
    boost::asio::post(statusStrand_, [weak = weak_from_this(), code, value] {
        if (const auto self = weak.lock()) self->ReportStatus(code, value);
    });
}

// Only changes of state reach the host. NO_FILE and WRITE_FAILED pass once until FILE_OK or
// WRITE_OK clear them, and those two are never forwarded. NOT_RECORDING passes only after a
// RECORDING that set writing_. For example, FAILED, NOT, FAILED, NOT while recording reaches the
// host as one WRITE_FAILED and one NOT_RECORDING. STOPPED and other codes always pass.
void ArbRecorder::ReportStatus(int32_t code, int64_t value) {
    switch (code) {
        case ARB_STATUS_NO_FILE:
            if (noWriter_.exchange(true)) return;
            break;
        case ARB_STATUS_WRITE_FAILED:
            if (writeError_.exchange(true)) return;
            break;
        case ARB_STATUS_RECORDING:
            if (writing_) return;
            if (started_ && !writeError_ && !noWriter_) writing_ = true;
            break;
        case ARB_STATUS_NOT_RECORDING:
            if (!writing_.exchange(false)) return;
            break;
        case ARB_STATUS_WRITE_OK:
            writeError_ = false;
            return;
        case ARB_STATUS_FILE_OK:
            noWriter_ = false;
            return;
        default:
            break;
    }
    RecorderEventCallback callback;
    {
        std::lock_guard lock(callbackMutex_);
        // The callback is copied under the lock and called outside it, so the lock is not held
        // while host code runs.
        callback = callback_;
    }
    if (callback) callback(channelId_, code, value);
}

}  // namespace orvale::recorder
