// The playback medium: plays one channel and track back to one caller. It
// finds the hour and data file of a time through the channel, reads the data
// file in windows of whole seconds into at most three read buffers (front:
// being delivered; behind it the next windows, read one after the other by
// the drive's read queue, the next data file's only once the reads of this
// one have landed), walks their frame records and hands each frame to the
// caller's data callback when the pacing of the current speed allows it; a
// backup (export) delivers everything of its range on a worker thread
// without pacing and ends with one final header.
//
// Every window makes progress: one that begins inside a record the window
// before could not hold grows to hold it, up to the largest second, and a
// record longer than that or than its file costs its second. An hour whose
// index cannot be read whole, or that another process holds past one brief
// wait, is passed by (`unreadable_`, which the channel's walks skip); a
// backup names its seconds, or the hour, as not exported.
//
// Who drives it: whoever calls Process (the engine's playback timer, tests
// with their own clock); a backup drives itself on the worker pool. One step
// delivers at most one video frame; Process repeats steps only while they
// have more to do now, and passes over a medium whose lock another thread
// holds, so it never waits for a caller. With an open pool, the start of
// reading that answers an open (finding the hour, reading its index and
// metadata rows from their databases) runs there, not on the driving thread:
// the step posts it, answers nothing else and delivers nothing until it is
// done, then answers the open with its outcome. One timer thread drives
// every medium, and a database read on it would hold all of them. For the
// same reason the open has the buffer pool keep as many buffers as a medium
// reads into, so that the read-ahead takes kept ones (a new buffer maps
// memory).
//
// Locks: `mutex_` (recursive, MediumLock) guards every member but the
// atomics. No callback into the host runs with it held: a callout (a frame,
// a final header, an answer) lets go of every level this thread holds, calls
// the host, and takes them back; what the step works on is checked again
// afterwards (a generation count tells it that its buffer or pacing state
// were replaced meanwhile, by the callback or by another thread). A buffer
// being handed to the host is held by the callout, so the pool does not
// reuse it. One thread at a time calls out for a medium (`calloutOwner_`):
// the timer passes over a medium another thread calls out for, and a
// backup's worker waits for it before its next step. A backup's final header
// is queued (`owed_`) and sent once what ends the export is done (the medium
// stopped), by the thread that ended it, or, when another thread calls out
// then, by that one when its callout returns. A stop or a retire made on a
// thread that is not itself inside a callout returns only once no callout
// of the medium runs (after it, none starts); made from inside a callback it
// cannot wait (the other callout may be waiting for this one): a retire then
// mutes the medium, so nothing more starts.
// Lock order: the container's, then this one (the container asks a medium's
// state under its lock; nothing under this lock takes the container's or
// another medium's); this one, then its channel's and the buffer pool's.
// An open's start runs on the open pool holding `mutex_` and no other lock,
// and calls no callback. The atomics are read by the engine's container
// without the lock. A read completes on the drive's read queue and touches
// only its buffer: a buffer with a read in flight is never resized or given
// back to the pool (dropping it leaves it to the read, whose last reference
// frees it).
//
// Owned by the engine through a shared pointer; posted work holds weak ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recorder/api/Interfaces.h"
#include "recorder/api/MediaTypes.h"
#include "recorder/playback/MediumLock.h"
#include "recorder/playback/PlaybackPacing.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/HourHold.h"
#include "recorder/store/BufferPool.h"
#include "recorder/store/FileReader.h"
#include "recorder/store/IndexRecords.h"
#include "recorder/store/MetaDataFrame.h"
#include "recorder/store/ReadBuffer.h"

namespace orvale::common {
class AsioThreadPool;
}

namespace orvale::recorder {

struct FrameRecordView;

class PlaybackMediaImpl : public PlaybackMedia,
                          public std::enable_shared_from_this<PlaybackMediaImpl> {
  public:
    // Monotonic nanoseconds; injectable so that tests own the pacing clock.
    using SteadyClock = std::function<int64_t()>;

    // Profile types of the playback side.
    static constexpr uint32_t kMainProfile = 4;
    static constexpr uint32_t kLowProfile = 6;
    // Tries of a read at the live edge of a recording, one a second.
    static constexpr int32_t kRetryCount = 15;
    // Read buffers a reading medium holds at most (the front and two
    // windows read ahead).
    static constexpr size_t kMostReadBuffers = 3;

    // `pool` (the engine's first worker pool, used for backups) and
    // `openPool` (where opens start reading; none: on the driving thread)
    // must outlive the medium; `clock` defaults to the steady clock.
    PlaybackMediaImpl(uint32_t mediaId, uint32_t trackId, std::shared_ptr<Channel> channel,
                      std::string session, common::AsioThreadPool* pool,
                      std::shared_ptr<BufferPool> bufferPool, SteadyClock clock = {},
                      common::AsioThreadPool* openPool = nullptr);
    ~PlaybackMediaImpl() override;

    PlaybackMediaImpl(const PlaybackMediaImpl&) = delete;
    PlaybackMediaImpl& operator=(const PlaybackMediaImpl&) = delete;

    // --- PlaybackMedia ---
    std::string GetChannelId() override;
    bool IsOpened() override { return opened_.load(); }
    void Stop() override;
    bool OpenMedia(int seqID, int64_t start, int64_t end, int speed, bool pause, bool backup,
                   unsigned profileType, OpenMediaCallback data,
                   OpenMediaResponseCallback response) override;
    bool ControlMedia(int seqID, unsigned controlType, int64_t time, int speed,
                      unsigned profileType, ControlMediaResponseCallback response) override;

    // --- what the engine's container uses ---
    // One tick's work: answers at most one queued response per step and
    // delivers what is due. `syncTime` (seconds, 0 = none) is the session
    // time: frames before it are passed over, frames after it wait. Returns
    // at once, without taking the lock, for a backup medium and for one not
    // yet opened or controlled, and at once when another thread holds it.
    void Process(int64_t syncTime);
    // The tick's step, in two halves: armed with the sync time under the
    // container's lock, then processed after it; an open, a control or a
    // stop in between disarms it (nothing is stepped until the next tick).
    void ArmTick(int64_t syncTime) {
        armedSync_.store(syncTime);
        armed_.store(true);
    }
    void ProcessArmed();
    // The queued answers only, nothing delivered: for a medium of a session
    // that has no time yet (an open answered now may still fail).
    void AnswerQueued();
    // The key-frame time at which playing from `time` in the direction of
    // `speed` (forward when >= 0) would start; 0 when there is none.
    int64_t FindStartTime(int64_t time, int speed);

    uint32_t GetMediaId() const { return mediaId_; }
    const std::string& GetSession() const { return session_; }
    bool IsBackup() const { return backup_.load(); }
    bool IsWaitingForSync() const { return waitingForSync_.load(); }
    void ClearWaitingForSync() { waitingForSync_.store(false); }
    // Seconds; set when a session medium waits at a frame more than 5 s
    // past its position, 0 otherwise.
    int64_t GetNextFrameTime() const { return nextFrameTime_.load(); }
    // Under the lock: what a session takes over from its first medium.
    int32_t GetState() const;
    int64_t GetPosition() const;
    // Where a session taking this medium over plays from: its position, or
    // before its first frame the time it was opened or repositioned at.
    int64_t GetPlayTime() const;
    int32_t GetSpeed() const;
    // What a session takes over from its first medium, read only when the
    // lock is free now (false: held, asked again at a later tick).
    struct PlayState {
        int32_t state = 0;
        int64_t playTime = 0;
        int32_t speed = 0;
        uint32_t requestedProfile = 0;
    };
    bool TryPlayState(PlayState& out) const;
    uint32_t GetRequestedProfile() const { return requestedProfile_.load(); }
    // True while a read that was posted has not landed yet (tests wait for
    // it before the next tick, so that delivery does not depend on the disk).
    bool IsReadPending() const;
    // The end of a medium the engine has let go of: stopped (a running
    // backup ends with its final header 0), queued answers dropped, and no
    // callback from then on; a backup not yet started never starts. OpenMedia
    // and ControlMedia are refused (false) from then on.
    void Retire();
    // Retire's promise without its lock, for a thread that may not wait for
    // it: no callback starts after this returns. Retire follows.
    void Mute() {
        muted_.store(true);
        retired_.store(true);
    }
    bool IsRetired() const { return retired_.load(); }

  private:
    // Tests hold a medium's lock as a slow caller (an open reading its index
    // from a busy disk) would, or its channel's as a drive change would, and
    // look at the buffers its pool had to make.
    friend class PlaybackMediaInternals;

    // The lock as the caller's threads take it (open, control, stop): while
    // one waits, a backup's worker lets it in between two steps, which it
    // would otherwise take back at once.
    class OutsideLock {
      public:
        explicit OutsideLock(const PlaybackMediaImpl& medium) : medium_(medium) {
            ++medium_.lockWaiters_;
            medium_.mutex_.lock();
            --medium_.lockWaiters_;
        }
        ~OutsideLock() { medium_.mutex_.unlock(); }
        OutsideLock(const OutsideLock&) = delete;
        OutsideLock& operator=(const OutsideLock&) = delete;

      private:
        const PlaybackMediaImpl& medium_;
    };

    struct PendingResponse {
        uint32_t seqID = 0;
        bool isOpen = false;
        bool isControl = false;
        bool startReading = false;  // an open that is to start reading
        uint64_t ticket = 0;        // ... its start posted to the open pool (0: not yet)
        bool prepared = false;      // ... and has run there (`result` is its outcome)
        uint32_t result = 0;        // a control's outcome
        OpenMediaResponseCallback openResponse;
        ControlMediaResponseCallback controlResponse;
    };

    // --- open and control (PlaybackMediaImpl.cpp) ---
    void StopReading();
    bool StartReading(int64_t time);
    // The range and data callback of an open that is taken.
    void TakeRequest(int64_t start, int64_t end, OpenMediaCallback data);
    // Holds the hours from `time` and the range's bounds to the range's end;
    // without `wait` only when the channel is not held exclusively.
    void HoldHours(int64_t time, bool wait = true);
    // Answers the front queued response; false ends the step.
    bool AnswerFront();
    // True while the front response is an open whose start of reading runs
    // on the open pool (posted here when it is not yet).
    bool AwaitsPreparedOpen();
    // The open pool's job: starts reading for the open `ticket` names, if it
    // is still the front response.
    void PrepareOpen(uint64_t ticket);
    void AdvanceCounter();
    void LogControl(int seqID, unsigned controlType, int64_t time, int speed,
                    unsigned profileType) const;
    // STOP's work under the lock; false when no answer is to be given.
    bool StopFromControl(int seqID, uint8_t& counter);
    void ApplyControl(unsigned controlType, int64_t time, int speed, unsigned profileType,
                      uint32_t& result);
    void ApplyPlay(int64_t time, int speed, uint32_t& result);
    void ApplyStep(int64_t time, int speed, uint32_t& result);
    void Reposition(int64_t time, int speed, bool pause, uint32_t& result);
    // The time a repositioning without a time of its own goes to.
    int64_t CurrentTime(int64_t time) const;
    int64_t NowNs() const { return clock_(); }
    void StepWhileDue(bool armed, int64_t syncTime);
    // --- callouts (PlaybackCallouts.cpp) ---
    // Calls `call` with the lock let go (see the header comment); under it.
    template <class Call>
    void CallOut(Call&& call);
    // True when a thread other than this one is calling out for the medium.
    bool CalloutElsewhere() const;
    // Waits, with the lock let go, until no other thread calls out for the
    // medium; under it.
    void AwaitOtherCallout();
    // After a stop or retire: waits for a callout of another thread to end,
    // unless this thread holds the lock or is inside a callout itself.
    // False when it could not wait.
    bool AwaitCalloutsIfFree();
    // The end of this thread's outermost callout: sends the final headers
    // owed meanwhile, then lets another thread call out.
    void EndCallout();
    // Sends the final headers owed (EndBackup queues its header there), now
    // unless a thread calls out for the medium: that one sends them next.
    void FlushOwed();
    // True while this thread runs a callback of any medium.
    static bool InCallout();
    void StopAfterException(const char* what);
    void CallData(playback_media_header_s& header, long size, const uint8_t* data);
    // The callbacks this thread is inside of, of any medium.
    static inline thread_local int calloutDepth_ = 0;

    // --- reading windows (PlaybackOpen.cpp, PlaybackWindow.cpp) ---
    bool OpenMediaInternal(int64_t time);
    bool OpenFirst(ReadBuffer& buffer, int64_t time);
    // The window of a buffer that goes on where the window before it ended
    // inside a record (`resumeAt`), in the row that holds that record.
    bool ResumeInRow(ReadBuffer& buffer);
    // Whether the record a resumed window begins with can be whole: within
    // its file and the largest second; the buffer grows to hold it.
    bool HoldsRecordAt(ReadBuffer& buffer);
    // Passes over the second of a record that cannot be whole (named as
    // lost by a backup); the window goes on at the next second.
    bool SkipResumedSecond(ReadBuffer& buffer);
    bool OpenPrevious(ReadBuffer& buffer);
    bool OpenNext(ReadBuffer& buffer);
    // One try of OpenNext; `unreadable` when it failed at a file or hour
    // that a later try passes by.
    bool OpenNextOnce(ReadBuffer& buffer, bool& unreadable);
    // The reader's next data file of its hour; a backup passes by those
    // that cannot be opened.
    bool OpenNextDataFileOfHour();
    // The time after which the next hour is looked for: the reader's last
    // second, or, when its index cannot tell, the last one read.
    int64_t NextFrom();
    // The last second of the data file being played (forward), or its first.
    int64_t DataFileBound(bool forward) const;
    // Where another drive holds the current hour too, the reader of the
    // second right after (before) the data file being left, over all drives,
    // with the second in `at`; empty when that is the reader's own next
    // (previous) data file or there is none. False while the channel is held.
    bool FindAcrossDrives(bool forward, std::shared_ptr<FileReader>& found, int64_t& at);
    bool PostRead(const std::shared_ptr<ReadBuffer>& buffer);
    // Names the indexed seconds of the buffer's window, so that the read
    // checks its bytes against them.
    void NameWindowSeconds(ReadBuffer& buffer) const;
    // The hour of the current reader, as a backup that reached it.
    void NoteReaderHour();
    bool LoadIndexRows(const char* zeroLine);
    // The key-frame rows of the current data file in time order, without
    // the rows that cannot be where they say; false when none is left.
    bool ReadIndexRows(std::vector<index_row_s>& rows);
    bool LoadDualTrackRows(FileReader& reader, std::vector<dual_track_row_s>& rows);
    // Keeps the entries before `from` and appends the rows of [from, to].
    void LoadMetadata(int64_t from, int64_t to);
    int64_t RowEnd(size_t row, const ReadBuffer& buffer) const;
    bool SetReadBufferOffset(ReadBuffer& buffer, int64_t offset, bool forward);
    bool SetForwardWindow(ReadBuffer& buffer, int64_t start, int64_t switchTime);
    bool SetLastRowWindow(ReadBuffer& buffer, int64_t start, int64_t switchTime, bool& again);
    bool SetReverseWindow(ReadBuffer& buffer, int64_t end, int64_t switchTime);
    void EndWindowAt(ReadBuffer& buffer, size_t row);
    void TakeOpenRowWhole(ReadBuffer& buffer, int64_t start, const char* resizeLine);
    void MarkSwitch(ReadBuffer& buffer, int64_t switchTime, int64_t rowTime);
    // Grows the buffer to hold `need` bytes of window and the partial
    // sectors around it; false when that is beyond the largest buffer.
    bool GrowFor(ReadBuffer& buffer, int64_t need, const char* line);
    int64_t Room(const ReadBuffer& buffer) const;
    int64_t FindSwitchTime(bool forward) const;
    bool HasData(const dual_track_row_s& row, uint32_t profile) const;
    bool HasNextRecording();
    // Whether a forward read that finds nothing at or after `time` waits
    // for the seconds the channel is recording (speed 1, not a backup);
    // starts the buffer's retry when it does.
    bool WaitForLiveSeconds(ReadBuffer& buffer, int64_t time);
    // A retry's new attempt at the window that the buffer waits for.
    bool PositionAgain(ReadBuffer& buffer);
    bool IsSwitchAhead(int64_t switchTime, bool rowEnd, int64_t rowEndTime, int64_t rowTime);
    bool IsSwitchBehind(int64_t switchTime, int64_t fileStart);
    // A second in [from, to] without data in the profile in use.
    bool HasDataGap(int64_t from, int64_t to) const;

    // --- delivery and pacing (PlaybackDelivery.cpp) ---
    bool Step(int64_t syncTime);
    // Where the hour lookups of a prefetch report a held channel: a medium
    // that a timer drives does not wait for a drive change or an overwrite.
    bool* ChannelBusyFlag() { return openPool_ != nullptr && !backup_ ? &channelBusy_ : nullptr; }
    void RetryBack();
    void PrefetchIfDue();
    bool DeliverFront(int64_t syncTime);
    // An exhausted front that is the only buffer while the prefetch waits
    // for its channel stays: letting it go would end the reading.
    bool KeepsLastFront() const { return awaitingNext_ && readBuffers_.size() == 1; }
    // `buffer` is the front of the queue; once a buffer is released or a
    // callback has replaced the reading, it is not touched again.
    bool DeliverRecord(const std::shared_ptr<ReadBuffer>& buffer, const FrameRecordView& record,
                       int64_t syncTime);
    bool DeliverVideo(const std::shared_ptr<ReadBuffer>& buffer, const FrameRecordView& record,
                      int64_t syncTime);
    bool DeliverAudio(const std::shared_ptr<ReadBuffer>& buffer, const FrameRecordView& record);
    // Calls the data callback with the buffer kept alive; false when the
    // callback replaced the reading.
    bool CallDataFor(const std::shared_ptr<ReadBuffer>& buffer, playback_media_header_s& header,
                     long size, const uint8_t* data);
    // False when a callback replaced what the step works on.
    bool DeliverMetadata(int64_t time, uint32_t stamp);
    uint32_t CheckContinuity(ReadBuffer& buffer, int64_t time, uint32_t stamp, bool forward);
    void RestartPacing();
    PaceResult Pace(uint32_t interval, bool keyFrame) const;
    void AdvanceReadOffset(ReadBuffer& buffer, uint64_t length);
    // Counts the damaged seconds of a landed buffer (once) as not delivered.
    void NoteDamage(ReadBuffer& buffer);
    // An indexed second of a backup's range that it could not deliver.
    void NoteLost(int64_t second);
    // Gives the buffer back and takes it out of the queue; with the queue
    // empty, reading ends (a backup sends its final header).
    void ReleaseReadBuffer(const ReadBuffer* buffer, int32_t status);
    static bool IsFinished(const ReadBuffer& buffer);

    // --- backup (PlaybackBackup.cpp) ---
    void RunBackup(int seqID, OpenMediaResponseCallback response);
    void WaitForRead(const ReadBuffer& buffer);
    void EndBackup(int32_t marker);
    // The hours holding seconds of the backup's range as it begins, and
    // their recorded seconds from the first key frame of the range on: each
    // is to be delivered, or the export is not whole.
    void ListBackupHours();
    // An export reads the low profile only when asked for it by name; every
    // other profile type reads (and so lists) the main one.
    bool ExportsMainProfile() const { return requestedProfile_.load() != kLowProfile; }
    // The seconds recorded when the backup began that it did not export.
    void NoteUndelivered();
    // Logs the hours listed at the start that the backup never reached.
    bool MissedHours() const;
    // An hour of the backup's range whose index cannot be read whole (or
    // is held by another process): passed by, and its seconds, as far as
    // the index lists them, or else the hour, named as not exported.
    void NoteUnreadableHour(IndexFile& file, IndexFile::Whole whole, int64_t from, int64_t to);
    // --- (PlaybackLeftOut.cpp) ---
    // A video second the backup handed to the host.
    void NoteExported(int64_t second);
    // True (each such second noted as lost) when the indexes now hold a
    // second of the range, up to the last one exported, that it did not
    // export.
    bool LeftOutSeconds();
    void FailBackup(const char* what);
    bool SkipBrokenWindow();

    mutable MediumLock mutex_;
    mutable std::atomic<int> lockWaiters_{0};  // callers and the tick waiting for mutex_
    const uint32_t mediaId_;
    const uint32_t trackId_;
    common::AsioThreadPool* const threadPool_;
    common::AsioThreadPool* const openPool_;
    uint64_t nextTicket_ = 0;
    const std::shared_ptr<Channel> channel_;
    std::shared_ptr<FileReader> reader_;
    std::vector<dual_track_row_s> dualTrackRows_;  // of the hour read, in time order
    // The track folders of hours found unreadable, which the walk passes by.
    Channel::TrackFolders unreadable_;
    std::atomic<uint32_t> requestedProfile_{kMainProfile};
    uint32_t profileInUse_ = kMainProfile;
    const std::string session_;
    std::atomic<bool> opened_{false};
    bool readingStarted_ = false;
    bool pause_ = false;
    std::atomic<bool> backup_{false};
    std::atomic<bool> waitingForSync_{false};
    std::atomic<bool> retired_{false};
    std::atomic<bool> awake_{false};  // opened (not as a backup) or controlled once
    const std::shared_ptr<BufferPool> bufferPool_;
    std::deque<std::shared_ptr<ReadBuffer>> readBuffers_;
    std::shared_ptr<OpenMediaCallback> dataCallback_;
    int64_t startTime_ = 0;
    int64_t endTime_ = 0;
    int64_t lastFrameTime_ = 0;
    int64_t position_ = 0;
    std::atomic<int64_t> nextFrameTime_{0};
    int32_t speed_ = 1;
    uint32_t lastDeliveredStamp_ = 0;
    uint32_t lastSeenStamp_ = 0;
    int64_t lastDeliveryNs_ = 0;
    bool deliveredOnce_ = false;
    uint8_t responseCounter_ = 0;
    int32_t gopCounter_ = 0;
    int32_t state_ = 0;
    std::vector<index_row_s> indexRows_;  // of the current data file, in time order
    size_t currentRow_ = 0;
    std::deque<PendingResponse> pending_;
    std::deque<std::shared_ptr<MetaDataFrame>> metadata_;

    // Bookkeeping of this implementation.
    const SteadyClock clock_;
    uint64_t generation_ = 0;                  // moves whenever reading stops or restarts
    uint64_t controls_ = 0;                    // moves with every open and control
    const ReadBuffer* firstBuffer_ = nullptr;  // the buffer a start of reading took
    int64_t prefetchNotBeforeNs_ = 0;          // after a failed prefetch
    bool lastVideoShown_ = false;              // audio goes only with the video frames shown
    bool awaitingNext_ = false;                // this step's prefetch could not be made now
    bool channelBusy_ = false;                 // the last hour lookup found the channel held
    int64_t liveStart_ = 0;                    // the start a retry without a reader waits for
    bool finalHeaderSent_ = false;             // of the current backup
    bool secondLost_ = false;                  // the current backup could not read a second
    std::set<int64_t> lostSeconds_;            // ... the seconds it left out
    std::vector<int64_t> backupHours_;         // ... the hours of its range when it began
    std::vector<int64_t> backupSeconds_;       // ... their recorded seconds, in time order
    std::vector<int64_t> unreadableSeconds_;   // ... the seconds of hours it cannot read
    // ... and those hours' spans where their seconds cannot be listed.
    std::vector<std::pair<int64_t, int64_t>> lostSpans_;
    std::vector<int64_t> reachedHours_;     // ... the hours it read
    std::vector<int64_t> exportedSeconds_;  // ... the seconds it exported, in order
    bool holdFinalHeader_ = false;          // while an open is being answered
    // The hours from the open (or the start of reading) to its end, on
    // every recorded drive: overwrite passes them by while they are read.
    HourHold heldHours_;
    int32_t heldFinalMarker_ = -1;
    std::shared_ptr<ReadBuffer> backupWait_;  // the read a backup step waits for
    struct ReadSignal {
        std::mutex mutex;
        std::condition_variable landed;
    };
    const std::shared_ptr<ReadSignal> readSignal_ = std::make_shared<ReadSignal>();

    // Callouts: the thread making one (none: nobody), and the final headers
    // owed to the host while it does (sent by it when its callout returns).
    std::thread::id calloutOwner_;
    struct OwedHeader {
        playback_media_header_s header;
        std::shared_ptr<OpenMediaCallback> callback;
    };
    std::deque<OwedHeader> owed_;
    std::atomic<bool> muted_{false};     // no callout starts any more (Mute)
    std::atomic<bool> armed_{false};     // by the tick, until its step or a control
    std::atomic<int64_t> armedSync_{0};  // ... with this sync time
    std::atomic<uint64_t> calloutEnds_{0};
    ReadSignal calloutSignal_;  // a callout ended (calloutEnds_ moved)
};

template <class Call>
void PlaybackMediaImpl::CallOut(Call&& call) {
    if (CalloutElsewhere()) AwaitOtherCallout();
    const bool outermost = calloutOwner_ == std::thread::id();
    calloutOwner_ = std::this_thread::get_id();
    // Taken back (and the callout ended) also when the callback throws.
    struct Let {
        PlaybackMediaImpl& medium;
        const bool outermost;
        const int depth;
        ~Let() {
            --calloutDepth_;
            medium.mutex_.TakeBack(depth);
            if (outermost) medium.EndCallout();
        }
    } let{*this, outermost, mutex_.Lend()};
    ++calloutDepth_;
    call();
}

}  // namespace orvale::recorder
