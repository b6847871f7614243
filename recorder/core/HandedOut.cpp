/*
 * Forwards each call a host makes through a handed-out pointer to the engine object behind it,
 * reached by a weak reference. Each method first locks that reference into a local strong pointer,
 * so the object stays alive for the whole forwarded call even if the engine deletes it meanwhile.
 * Once the object is gone, every call does nothing and gives a neutral answer: false, an empty
 * string or value, 0, or the refusal code. No method keeps the strong pointer past its return, so
 * a shell never prolongs its target's life beyond a call in progress.
 */
#include "recorder/core/HandedOut.h"

#include <utility>

#include "recorder/playback/CalendarSearcher.h"
#include "recorder/playback/ForensicSearcher.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/playback/TimelineSearcher.h"
#include "recorder/playback/TrackSearcher.h"
#include "recorder/recording/ArbRecorder.h"
#include "recorder/recording/Recorder.h"

namespace orvale::recorder {

namespace {

// The answer of a recorder that refuses a frame or an event.
constexpr uint16_t kRefused = Recorder::kRefused;

}  // namespace

std::string RecorderShell::GetChannelId() {
    // The lock is taken once, into a local: checking the reference and then locking it again could
    // find the object gone between the two steps.
    const auto recorder = target_.lock();
    return recorder ? recorder->GetChannelId() : std::string();
}
bool RecorderShell::IsRecording() {
    // The short-circuit keeps the call from being made on a null pointer; a recorder that is gone
    // answers as one not recording.
    const auto recorder = target_.lock();
    return recorder && recorder->IsRecording();
}
bool RecorderShell::StartRecording() {
    const auto recorder = target_.lock();
    return recorder && recorder->StartRecording();
}
void RecorderShell::StopRecording() {
    if (const auto recorder = target_.lock()) recorder->StopRecording();
}
void RecorderShell::SetEventCallback(RecorderEventCallback callback) {
    if (const auto recorder = target_.lock()) recorder->SetEventCallback(std::move(callback));
}
bool RecorderShell::UseArb() {
    const auto recorder = target_.lock();
    return recorder && recorder->UseArb();
}
media_channel_s RecorderShell::GetMediaChannel() {
    // A default-built channel record stands for a recorder that is gone; callers cannot tell it
    // from a live one by any flag here.
    if (const auto recorder = target_.lock()) return recorder->GetMediaChannel();
    return {};
}
// A setter on a gone recorder is dropped silently; the host gets no sign that nothing was stored.
void RecorderShell::SetMediaChannel(const media_channel_s& channel) {
    if (const auto recorder = target_.lock()) recorder->SetMediaChannel(channel);
}
bool RecorderShell::UseLowProfile() {
    const auto recorder = target_.lock();
    return recorder && recorder->UseLowProfile();
}
std::string RecorderShell::GetScheduleId() {
    const auto recorder = target_.lock();
    return recorder ? recorder->GetScheduleId() : std::string();
}
bool RecorderShell::SetSchedule(std::string& scheduleId, const media_schedule_s& schedule,
                                const std::vector<media_holiday_s>& holidays) {
    const auto recorder = target_.lock();
    return recorder && recorder->SetSchedule(scheduleId, schedule, holidays);
}
bool RecorderShell::SetEventRecordDuration(const event_duration_s& durations) {
    const auto recorder = target_.lock();
    return recorder && recorder->SetEventRecordDuration(durations);
}
uint16_t RecorderShell::NotifyEvent(int32_t type, int32_t value, bool flag) {
    const auto recorder = target_.lock();
    // Without a recorder the event is answered with the refusal code, as a live recorder answers
    // one it refuses.
    return recorder ? recorder->NotifyEvent(type, value, flag) : kRefused;
}
uint16_t RecorderShell::NotifyEventEnd(int32_t type, int32_t value) {
    const auto recorder = target_.lock();
    return recorder ? recorder->NotifyEventEnd(type, value) : kRefused;
}
void RecorderShell::SetUseFrameTime(bool use) {
    if (const auto recorder = target_.lock()) recorder->SetUseFrameTime(use);
}
bool RecorderShell::PushVideoFrame(const video_frame_header_s& header, const void* data,
                                   uint32_t size, uint32_t eventFlags) {
    const auto recorder = target_.lock();
    return recorder && recorder->PushVideoFrame(header, data, size, eventFlags);
}
bool RecorderShell::PushAudioFrame(const audio_frame_header_s& header, const void* data,
                                   uint32_t size) {
    const auto recorder = target_.lock();
    return recorder && recorder->PushAudioFrame(header, data, size);
}
bool RecorderShell::PushMetaFrame(const meta_frame_header_s& header, const void* data,
                                  uint32_t size) {
    const auto recorder = target_.lock();
    return recorder && recorder->PushMetaFrame(header, data, size);
}
std::string RecorderShell::GetCurrentDrive() {
    const auto recorder = target_.lock();
    return recorder ? recorder->GetCurrentDrive() : std::string();
}
uint32_t RecorderShell::GetBitrate(int32_t profile) {
    const auto recorder = target_.lock();
    return recorder ? recorder->GetBitrate(profile) : 0;
}
uint32_t RecorderShell::GetWriteBufferCount() {
    const auto recorder = target_.lock();
    return recorder ? recorder->GetWriteBufferCount() : 0;
}
uint32_t RecorderShell::WaitWriteBufferCount(uint32_t count, uint32_t timeoutMs) {
    const auto recorder = target_.lock();
    // With the recorder gone this returns 0 at once instead of waiting out the timeout.
    return recorder ? recorder->WaitWriteBufferCount(count, timeoutMs) : 0;
}

bool ArbRecorderShell::IsStarted() {
    const auto arb = target_.lock();
    return arb && arb->IsStarted();
}
bool ArbRecorderShell::Start(uint32_t trackId) {
    const auto arb = target_.lock();
    return arb && arb->Start(trackId);
}
// A stop with no ARB recorder is dropped, so no notification is sent whatever `notify` asks for.
void ArbRecorderShell::Stop(bool notify) {
    if (const auto arb = target_.lock()) arb->Stop(notify);
}
void ArbRecorderShell::SetRecordCallback(RecorderEventCallback callback) {
    if (const auto arb = target_.lock()) arb->SetRecordCallback(std::move(callback));
}
bool ArbRecorderShell::PushVideoFrame(const video_frame_header_s& header, const void* data,
                                      uint32_t size) {
    const auto arb = target_.lock();
    return arb && arb->PushVideoFrame(header, data, size);
}
bool ArbRecorderShell::PushAudioFrame(const audio_frame_header_s& header, const void* data,
                                      uint32_t size) {
    const auto arb = target_.lock();
    return arb && arb->PushAudioFrame(header, data, size);
}

std::string MediumShell::GetChannelId() {
    const auto medium = target_.lock();
    return medium ? medium->GetChannelId() : std::string();
}
bool MediumShell::IsOpened() {
    const auto medium = target_.lock();
    return medium && medium->IsOpened();
}
void MediumShell::Stop() {
    if (const auto medium = target_.lock()) medium->Stop();
}
bool MediumShell::OpenMedia(int seqID, int64_t start, int64_t end, int speed, bool pause,
                            bool backup, unsigned profileType, OpenMediaCallback data,
                            OpenMediaResponseCallback response) {
    // When the medium is gone, neither callback is moved on: both are destroyed with the
    // parameters when this returns, and so are never called.
    const auto medium = target_.lock();
    return medium && medium->OpenMedia(seqID, start, end, speed, pause, backup, profileType,
                                       std::move(data), std::move(response));
}
bool MediumShell::ControlMedia(int seqID, unsigned controlType, int64_t time, int speed,
                               unsigned profileType, ControlMediaResponseCallback response) {
    const auto medium = target_.lock();
    return medium &&
           medium->ControlMedia(seqID, controlType, time, speed, profileType, std::move(response));
}

bool TrackSearcherShell::Search(int64_t start, int64_t end, TrackCallback callback) {
    // As with the other searchers, a false answer here may mean the searcher is gone, not that the
    // search failed, and the callback is then never called.
    const auto searcher = target_.lock();
    return searcher && searcher->Search(start, end, std::move(callback));
}
bool CalendarSearcherShell::Search(int year, int month, CalendarCallback callback) {
    const auto searcher = target_.lock();
    return searcher && searcher->Search(year, month, std::move(callback));
}
bool TimelineSearcherShell::Search(int64_t start, int64_t end, const timeline_filter_s& filter,
                                   TimelineCallback callback) {
    const auto searcher = target_.lock();
    return searcher && searcher->Search(start, end, filter, std::move(callback));
}
bool ForensicSearcherShell::Search(int64_t start, int64_t end, int trackId,
                                   const std::list<forensic_search_area_s>& areas,
                                   const std::list<forensic_search_line_s>& lines,
                                   ForensicCallback callback) {
    const auto searcher = target_.lock();
    return searcher && searcher->Search(start, end, trackId, areas, lines, std::move(callback));
}

}  // namespace orvale::recorder
