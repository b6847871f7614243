/*
 * Implements the exported MediaRecorder as a thin pass-through. The constructor makes one
 * MediaRecorderImpl, each method hands its arguments to the engine method of the same name inside
 * a lambda, and the destructor deletes it. Pointers to recorders, ARB recorders, playback media
 * and searchers come straight from the engine, and deletes reach it by channel id, media id or
 * sequence id. No state lives here besides impl, so any order of calls the engine needs is its
 * own.
 */
#include "recorder/api/MediaRecorder.h"

#include <utility>

#include "common/Log.h"
#include "recorder/core/MediaRecorderImpl.h"
#include "recorder/core/RegistryWalk.h"

namespace orvale::recorder {

// Every exported method forwards to the engine object through Forward: an
// exception that would leave it is logged with the method's name instead, and
// the method answers with its failure value (null, false, 0, -1, an empty
// record). A host never sees an exception from the engine.
namespace {

// The failure value is taken by value, so it is built before call runs, and it is returned only
// when call throws; a normal result goes back untouched. Because the function is noexcept,
// anything that escaped the catch block would end the program instead of reaching the host.
template <class Result, class Call>
Result Forward(const char* method, Result failure, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        LogCaughtException(method);
    }
    return failure;
}

// The overload for calls with no result has no failure value to give. It hands the call to
// RunGuarded, the same helper the engine's maintenance uses for each of its guarded steps. A
// two-argument Forward picks this one, because the other template needs a failure value.
template <class Call>
void Forward(const char* method, Call&& call) noexcept {
    RunGuarded(method, std::forward<Call>(call));
}

}  // namespace

// The engine is built outside Forward, so an exception from its constructor leaves this
// constructor and reaches the host.
MediaRecorder::MediaRecorder() : impl(new MediaRecorderImpl()) {}

// The delete is not guarded here. The engine's destructor catches its own exceptions while it
// stops the timer, recorders, playback and pools in order.
MediaRecorder::~MediaRecorder() {
    delete impl;
}

// The engine's Initialize already catches std::exception and logs it as fatal. Forward only
// catches what is not derived from std::exception.
void MediaRecorder::Initialize() {
    Forward("Initialize", [&] { impl->Initialize(); });
}
// After this, a pointer the host kept from a create or get call can still be called, but its shell
// refuses each call.
void MediaRecorder::Finalize(bool removeFiles) {
    Forward("Finalize", [&] { impl->Finalize(removeFiles); });
}
// The engine's track id starts at 1 when it is loaded from the drives, so the failure value 0
// cannot be mistaken for a real track.
unsigned MediaRecorder::GetTrackId() {
    return Forward("GetTrackId", 0u, [&] { return impl->GetTrackId(); });
}
void MediaRecorder::ChangeTrackId(int trackId) {
    Forward("ChangeTrackId", [&] { impl->ChangeTrackId(trackId); });
}

// The pointer returned is the shell the engine hands out, not the recorder itself; nullptr comes
// back on any exception.
IRecorder* MediaRecorder::CreateRecorder(std::string& channelId, std::string& scheduleId,
                                         int protocol, bool failover) {
    return Forward("CreateRecorder", static_cast<IRecorder*>(nullptr),
                   [&] { return impl->CreateRecorder(channelId, scheduleId, protocol, failover); });
}
IRecorder* MediaRecorder::GetRecorder(std::string& channelId) {
    return Forward("GetRecorder", static_cast<IRecorder*>(nullptr),
                   [&] { return impl->GetRecorder(channelId); });
}
void MediaRecorder::DeleteRecorder(std::string& channelId) {
    Forward("DeleteRecorder", [&] { impl->DeleteRecorder(channelId); });
}
// False is both the engine's own refusal and the answer to an exception; the host cannot tell the
// two apart.
bool MediaRecorder::DeleteChannel(std::string& channelId, bool removeData) {
    return Forward("DeleteChannel", false,
                   [&] { return impl->DeleteChannel(channelId, removeData); });
}
bool MediaRecorder::SetSchedule(std::string& scheduleId, const media_schedule_s& schedule,
                                const std::vector<media_holiday_s>& holidays) {
    return Forward("SetSchedule", false,
                   [&] { return impl->SetSchedule(scheduleId, schedule, holidays); });
}
bool MediaRecorder::ResetSchedule(std::string& scheduleId) {
    return Forward("ResetSchedule", false, [&] { return impl->ResetSchedule(scheduleId); });
}
IArbRecorder* MediaRecorder::CreateArbRecorder(std::string& channelId) {
    return Forward("CreateArbRecorder", static_cast<IArbRecorder*>(nullptr),
                   [&] { return impl->CreateArbRecorder(channelId); });
}
IArbRecorder* MediaRecorder::GetArbRecorder(std::string& channelId) {
    return Forward("GetArbRecorder", static_cast<IArbRecorder*>(nullptr),
                   [&] { return impl->GetArbRecorder(channelId); });
}
void MediaRecorder::DeleteArbRecorder(std::string& channelId) {
    Forward("DeleteArbRecorder", [&] { impl->DeleteArbRecorder(channelId); });
}
// 0 on an exception, the same as a channel with no expected retention.
unsigned MediaRecorder::GetExpectedRetention(std::string& channelId) {
    return Forward("GetExpectedRetention", 0u,
                   [&] { return impl->GetExpectedRetention(channelId); });
}

void MediaRecorder::SetUseOverwrite(bool use) {
    Forward("SetUseOverwrite", [&] { impl->SetUseOverwrite(use); });
}
bool MediaRecorder::GetUseOverwrite() {
    return Forward("GetUseOverwrite", false, [&] { return impl->GetUseOverwrite(); });
}
void MediaRecorder::HoldOverwriteOff(bool hold) {
    Forward("HoldOverwriteOff", [&] { impl->HoldOverwriteOff(hold); });
}
void MediaRecorder::KeepChangesInMemory(bool keep) {
    Forward("KeepChangesInMemory", [&] { impl->KeepChangesInMemory(keep); });
}
void MediaRecorder::SetUseDualRecord(bool use) {
    Forward("SetUseDualRecord", [&] { impl->SetUseDualRecord(use); });
}
bool MediaRecorder::GetUseDualRecord() {
    return Forward("GetUseDualRecord", false, [&] { return impl->GetUseDualRecord(); });
}
void MediaRecorder::SetMinFreeSpace(unsigned mib) {
    Forward("SetMinFreeSpace", [&] { impl->SetMinFreeSpace(mib); });
}
void MediaRecorder::KeepHostsMinFreeSpace() {
    Forward("KeepHostsMinFreeSpace", [&] { impl->KeepHostsMinFreeSpace(); });
}
unsigned MediaRecorder::GetMinFreeSpace() {
    return Forward("GetMinFreeSpace", 0u, [&] { return impl->GetMinFreeSpace(); });
}
void MediaRecorder::SetDataFileSize(long long mib) {
    Forward("SetDataFileSize", [&] { impl->SetDataFileSize(mib); });
}
long long MediaRecorder::GetDataFileSize() {
    return Forward("GetDataFileSize", 0LL, [&] { return impl->GetDataFileSize(); });
}
void MediaRecorder::SetBufferSize(unsigned bytes) {
    Forward("SetBufferSize", [&] { impl->SetBufferSize(bytes); });
}
unsigned MediaRecorder::GetBufferSize() {
    return Forward("GetBufferSize", 0u, [&] { return impl->GetBufferSize(); });
}
void MediaRecorder::SetEncryptionInfo(media_encrypt_s& info) {
    Forward("SetEncryptionInfo", [&] { impl->SetEncryptionInfo(info); });
}
// On an exception the host gets a value-initialized record, with every field zero or empty.
media_encrypt_s MediaRecorder::GetEncryptionInfo() {
    return Forward("GetEncryptionInfo", media_encrypt_s{},
                   [&] { return impl->GetEncryptionInfo(); });
}
unsigned MediaRecorder::GetMaxPreRecordTimeForSetUp() {
    return Forward("GetMaxPreRecordTimeForSetUp", 0u,
                   [&] { return impl->GetMaxPreRecordTimeForSetUp(); });
}
// The handler is moved into the engine's call, so it is consumed even when that call throws.
void MediaRecorder::RegisterEventHandler(ConfigEventHandler handler) {
    Forward("RegisterEventHandler", [&] { impl->RegisterEventHandler(std::move(handler)); });
}

// Output arguments are filled through references. If the engine throws partway, they keep whatever
// it had written by then, and nothing here clears them.
bool MediaRecorder::GetMediaDrive(std::vector<media_drive_s>& drives) {
    return Forward("GetMediaDrive", false, [&] { return impl->GetMediaDrive(drives); });
}
bool MediaRecorder::SetMediaDrive(std::string& name, media_drive_status_e status) {
    return Forward("SetMediaDrive", false, [&] { return impl->SetMediaDrive(name, status); });
}
bool MediaRecorder::SetRecordDrives(std::string& channelId, const std::string& drives) {
    return Forward("SetRecordDrives", false,
                   [&] { return impl->SetRecordDrives(channelId, drives); });
}
// The name is taken by value here, and the lambda passes that copy on by reference.
media_drive_info_s MediaRecorder::GetMediaDriveSpace(std::string name) {
    return Forward("GetMediaDriveSpace", media_drive_info_s{},
                   [&] { return impl->GetMediaDriveSpace(name); });
}
bool MediaRecorder::GetRecordedSeconds(std::string& channelId, long long time,
                                       std::vector<recorded_second_s>& seconds) {
    return Forward("GetRecordedSeconds", false,
                   [&] { return impl->GetRecordedSeconds(channelId, time, seconds); });
}

bool MediaRecorder::GetMediaChannel(std::string& channelId, media_channel_s& channel) {
    return Forward("GetMediaChannel", false,
                   [&] { return impl->GetMediaChannel(channelId, channel); });
}
// The map is not cleared first; entries the caller passed in stay unless the engine replaces them.
void MediaRecorder::getFailOverCameras(std::map<std::string, media_channel_s>& channels) {
    Forward("getFailOverCameras", [&] { impl->getFailOverCameras(channels); });
}

void MediaRecorder::getARB(std::string& cameraId, std::map<long long, media_arb_s>& arbs) {
    Forward("getARB", [&] { impl->getARB(cameraId, arbs); });
}
void MediaRecorder::getARBAll(std::map<long long, media_arb_s>& arbs) {
    Forward("getARBAll", [&] { impl->getARBAll(arbs); });
}
// Only insertARB moves its record on; update and delete pass their copies as lvalues.
void MediaRecorder::insertARB(media_arb_s arb) {
    Forward("insertARB", [&] { impl->insertARB(std::move(arb)); });
}
// The exported signatures take these records by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void MediaRecorder::updateARB(media_arb_s arb) {
    Forward("updateARB", [&] { impl->updateARB(arb); });
}
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void MediaRecorder::deleteARB(media_arb_s arb) {
    Forward("deleteARB", [&] { impl->deleteARB(arb); });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void MediaRecorder::RequestBookmark(media_bookmark_s bookmark, request_bookmark_type_s type) {
    Forward("RequestBookmark", [&] { impl->RequestBookmark(bookmark, type); });
}
void MediaRecorder::GetBookmark(std::string& guid,
                                std::map<long long, media_bookmark_s>& bookmarks) {
    Forward("GetBookmark", [&] { impl->GetBookmark(guid, bookmarks); });
}
// -1 on an exception.
long long MediaRecorder::InsertLastRowId() {
    return Forward("InsertLastRowId", -1LL, [&] { return impl->InsertLastRowId(); });
}

PlaybackMedia* MediaRecorder::CreatePlaybackMedia(unsigned mediaId, unsigned trackId,
                                                  std::string& channelId, std::string session) {
    return Forward("CreatePlaybackMedia", static_cast<PlaybackMedia*>(nullptr),
                   [&] { return impl->CreatePlaybackMedia(mediaId, trackId, channelId, session); });
}
PlaybackMedia* MediaRecorder::GetPlaybackMedia(unsigned mediaId) {
    return Forward("GetPlaybackMedia", static_cast<PlaybackMedia*>(nullptr),
                   [&] { return impl->GetPlaybackMedia(mediaId); });
}
void MediaRecorder::DeletePlaybackMedia(unsigned mediaId) {
    Forward("DeletePlaybackMedia", [&] { impl->DeletePlaybackMedia(mediaId); });
}
// Both callbacks are moved into the engine's call, and the session goes on as a copy. Any
// exception is reported as MEDIA_ERROR_OPEN_FAILED rather than false, so the host sees a failed
// open.
media_error_e MediaRecorder::OpenMedia(unsigned seqId, long long start, long long end, int trackId,
                                       unsigned mediaId, std::string& channelId, bool pause,
                                       bool backup, unsigned profileType, std::string session,
                                       OpenMediaCallback data, OpenMediaResponseCallback response) {
    return Forward("OpenMedia", MEDIA_ERROR_OPEN_FAILED, [&] {
        return impl->OpenMedia(seqId, start, end, trackId, mediaId, channelId, pause, backup,
                               profileType, session, std::move(data), std::move(response));
    });
}
// The unnamed fifth parameter is accepted and dropped. The engine takes time straight after speed,
// so the exported order (speed, unnamed, time) differs from the order passed on.
bool MediaRecorder::ControlMedia(unsigned seqId, unsigned controlType, unsigned mediaId, int speed,
                                 unsigned, long long time, unsigned profileType,
                                 std::string session, ControlMediaResponseCallback response) {
    return Forward("ControlMedia", false, [&] {
        return impl->ControlMedia(seqId, controlType, mediaId, speed, time, profileType, session,
                                  std::move(response));
    });
}

// Each searcher is filed under its seqId; the matching Delete call with the same seqId removes it.
ITrackSearcher* MediaRecorder::CreateTrackSearcher(unsigned seqId) {
    return Forward("CreateTrackSearcher", static_cast<ITrackSearcher*>(nullptr),
                   [&] { return impl->CreateTrackSearcher(seqId); });
}
void MediaRecorder::DeleteTrackSearcher(unsigned seqId) {
    Forward("DeleteTrackSearcher", [&] { impl->DeleteTrackSearcher(seqId); });
}
ICalendarSearcher* MediaRecorder::CreateCalendarSearcher(unsigned seqId,
                                                         std::vector<std::string>& channelIds) {
    return Forward("CreateCalendarSearcher", static_cast<ICalendarSearcher*>(nullptr),
                   [&] { return impl->CreateCalendarSearcher(seqId, channelIds); });
}
void MediaRecorder::DeleteCalendarSearcher(unsigned seqId) {
    Forward("DeleteCalendarSearcher", [&] { impl->DeleteCalendarSearcher(seqId); });
}
ITimelineSearcher* MediaRecorder::CreateTimelineSearcher(unsigned seqId,
                                                         std::vector<std::string>& channelIds) {
    return Forward("CreateTimelineSearcher", static_cast<ITimelineSearcher*>(nullptr),
                   [&] { return impl->CreateTimelineSearcher(seqId, channelIds); });
}
void MediaRecorder::DeleteTimelineSearcher(unsigned seqId) {
    Forward("DeleteTimelineSearcher", [&] { impl->DeleteTimelineSearcher(seqId); });
}
IForensicSearcher* MediaRecorder::CreateForensicSearcher(unsigned seqId, std::string& channelId) {
    return Forward("CreateForensicSearcher", static_cast<IForensicSearcher*>(nullptr),
                   [&] { return impl->CreateForensicSearcher(seqId, channelId); });
}
void MediaRecorder::DeleteForensicSearcher(unsigned seqId) {
    Forward("DeleteForensicSearcher", [&] { impl->DeleteForensicSearcher(seqId); });
}

// The record is filled through its reference; on an exception it keeps what was written before the
// throw.
void MediaRecorder::getRaidChecker(media_raid_info_s& info) {
    Forward("getRaidChecker", [&] { impl->getRaidChecker(info); });
}

}  // namespace orvale::recorder
