// What the engine hands a host: a small shell in front of each recorder, ARB
// recorder, playback medium and searcher. The host's pointer is the shell's;
// the shell reaches its object through a weak reference and forwards every
// call to it while it lives.
//
// Rules:
// - The engine's registry owns the object. Its delete (or Finalize, or
//   DeleteChannel) takes the object out, retires it (stopped; later calls
//   refused) and lets go of it: the object, its buffers, queues and pools go
//   as soon as no call or job of its own still holds it.
// - The shell is never released before the engine object: a host may call
//   through a pointer it kept long after the delete. A shell whose object is
//   gone refuses every call, as the retired object would (false, a refused
//   frame, 0xFFFF, no search, no callback), and names no channel.
// - What a deleted object keeps is its shell alone: a weak reference (24
//   bytes with the shell's table pointer) and its entry in the graveyard.
//   The objects themselves are made with `new`, never make_shared, so that a
//   shell's weak reference does not keep the object's memory.
// - A call through a shell holds the object for its own length only; the
//   object may then be destroyed on the caller's thread when the call ends.
// - Shells take no lock: the weak reference is set at construction and
//   never changed.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "recorder/api/Interfaces.h"

namespace orvale::recorder {

class Recorder;
class ArbRecorder;
class PlaybackMediaImpl;
class TrackSearcher;
class CalendarSearcher;
class TimelineSearcher;
class ForensicSearcher;

// Whether `shell`'s object is `object` (also when both are gone).
template <class Object>
bool SameObject(const std::weak_ptr<Object>& shell, const std::shared_ptr<Object>& object) {
    return !shell.owner_before(object) && !object.owner_before(shell);
}

class RecorderShell final : public IRecorder {
  public:
    explicit RecorderShell(const std::shared_ptr<Recorder>& recorder) : target_(recorder) {}

    std::string GetChannelId() override;
    bool IsRecording() override;
    bool StartRecording() override;
    void StopRecording() override;
    void SetEventCallback(RecorderEventCallback callback) override;
    bool UseArb() override;
    media_channel_s GetMediaChannel() override;
    void SetMediaChannel(const media_channel_s& channel) override;
    bool UseLowProfile() override;
    std::string GetScheduleId() override;
    bool SetSchedule(std::string& scheduleId, const media_schedule_s& schedule,
                     const std::vector<media_holiday_s>& holidays) override;
    bool SetEventRecordDuration(const event_duration_s& durations) override;
    uint16_t NotifyEvent(int32_t type, int32_t value, bool flag) override;
    uint16_t NotifyEventEnd(int32_t type, int32_t value) override;
    void SetUseFrameTime(bool use) override;
    bool PushVideoFrame(const video_frame_header_s& header, const void* data, uint32_t size,
                        uint32_t eventFlags) override;
    bool PushAudioFrame(const audio_frame_header_s& header, const void* data,
                        uint32_t size) override;
    bool PushMetaFrame(const meta_frame_header_s& header, const void* data, uint32_t size) override;
    std::string GetCurrentDrive() override;
    uint32_t GetBitrate(int32_t profile) override;
    uint32_t GetWriteBufferCount() override;
    uint32_t WaitWriteBufferCount(uint32_t count, uint32_t timeoutMs) override;

    std::shared_ptr<Recorder> Target() const { return target_.lock(); }
    bool Fronts(const std::shared_ptr<Recorder>& recorder) const {
        return SameObject(target_, recorder);
    }

  private:
    const std::weak_ptr<Recorder> target_;
};

class ArbRecorderShell final : public IArbRecorder {
  public:
    explicit ArbRecorderShell(const std::shared_ptr<ArbRecorder>& arb) : target_(arb) {}

    bool IsStarted() override;
    bool Start(uint32_t trackId) override;
    void Stop(bool notify) override;
    void SetRecordCallback(RecorderEventCallback callback) override;
    bool PushVideoFrame(const video_frame_header_s& header, const void* data,
                        uint32_t size) override;
    bool PushAudioFrame(const audio_frame_header_s& header, const void* data,
                        uint32_t size) override;

    bool Fronts(const std::shared_ptr<ArbRecorder>& arb) const { return SameObject(target_, arb); }

  private:
    const std::weak_ptr<ArbRecorder> target_;
};

class MediumShell final : public PlaybackMedia {
  public:
    explicit MediumShell(const std::shared_ptr<PlaybackMediaImpl>& medium) : target_(medium) {}

    std::string GetChannelId() override;
    bool IsOpened() override;
    void Stop() override;
    bool OpenMedia(int seqID, int64_t start, int64_t end, int speed, bool pause, bool backup,
                   unsigned profileType, OpenMediaCallback data,
                   OpenMediaResponseCallback response) override;
    bool ControlMedia(int seqID, unsigned controlType, int64_t time, int speed,
                      unsigned profileType, ControlMediaResponseCallback response) override;

    std::shared_ptr<PlaybackMediaImpl> Target() const { return target_.lock(); }
    bool Fronts(const std::shared_ptr<PlaybackMediaImpl>& medium) const {
        return SameObject(target_, medium);
    }

  private:
    const std::weak_ptr<PlaybackMediaImpl> target_;
};

class TrackSearcherShell final : public ITrackSearcher {
  public:
    explicit TrackSearcherShell(const std::shared_ptr<TrackSearcher>& searcher)
        : target_(searcher) {}
    bool Search(int64_t start, int64_t end, TrackCallback callback) override;

  private:
    const std::weak_ptr<TrackSearcher> target_;
};

class CalendarSearcherShell final : public ICalendarSearcher {
  public:
    explicit CalendarSearcherShell(const std::shared_ptr<CalendarSearcher>& searcher)
        : target_(searcher) {}
    bool Search(int year, int month, CalendarCallback callback) override;

  private:
    const std::weak_ptr<CalendarSearcher> target_;
};

class TimelineSearcherShell final : public ITimelineSearcher {
  public:
    explicit TimelineSearcherShell(const std::shared_ptr<TimelineSearcher>& searcher)
        : target_(searcher) {}
    bool Search(int64_t start, int64_t end, const timeline_filter_s& filter,
                TimelineCallback callback) override;

  private:
    const std::weak_ptr<TimelineSearcher> target_;
};

class ForensicSearcherShell final : public IForensicSearcher {
  public:
    explicit ForensicSearcherShell(const std::shared_ptr<ForensicSearcher>& searcher)
        : target_(searcher) {}
    bool Search(int64_t start, int64_t end, int trackId,
                const std::list<forensic_search_area_s>& areas,
                const std::list<forensic_search_line_s>& lines, ForensicCallback callback) override;

  private:
    const std::weak_ptr<ForensicSearcher> target_;
};

}  // namespace orvale::recorder
