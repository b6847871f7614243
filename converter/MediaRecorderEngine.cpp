/*
 * Forwards every call, with its arguments and result unchanged, to the engine_ member.
 * MediaRecorderEngine keeps no state of its own, so each method behaves exactly as the same method
 * of engine_ does, including any change it makes through the non-const reference arguments.
 */
#include "converter/ConversionWorker.h"

namespace orvale::converter {

bool MediaRecorderEngine::GetMediaDrive(std::vector<recorder::media_drive_s>& drives) {
    return engine_.GetMediaDrive(drives);
}

bool MediaRecorderEngine::SetMediaDrive(std::string& name, recorder::media_drive_status_e status) {
    return engine_.SetMediaDrive(name, status);
}

recorder::IRecorder* MediaRecorderEngine::CreateRecorder(std::string& channelId,
                                                         std::string& scheduleId, int protocol,
                                                         bool failover) {
    return engine_.CreateRecorder(channelId, scheduleId, protocol, failover);
}

void MediaRecorderEngine::ChangeTrackId(int trackId) {
    engine_.ChangeTrackId(trackId);
}

unsigned MediaRecorderEngine::GetTrackId() {
    return engine_.GetTrackId();
}

void MediaRecorderEngine::HoldOverwriteOff(bool hold) {
    engine_.HoldOverwriteOff(hold);
}

void MediaRecorderEngine::KeepHostsMinFreeSpace() {
    engine_.KeepHostsMinFreeSpace();
}

// The name is taken by value and moved on, so the caller's string is left untouched.
recorder::media_drive_info_s MediaRecorderEngine::GetMediaDriveSpace(std::string name) {
    return engine_.GetMediaDriveSpace(std::move(name));
}

unsigned MediaRecorderEngine::GetMinFreeSpace() {
    return engine_.GetMinFreeSpace();
}

// The seconds found are written into `seconds` by engine_, and the bool returned is engine_'s own
// answer.
bool MediaRecorderEngine::GetRecordedSeconds(std::string& channelId, int64_t time,
                                             std::vector<recorder::recorded_second_s>& seconds) {
    return engine_.GetRecordedSeconds(channelId, time, seconds);
}

bool MediaRecorderEngine::DeleteChannel(std::string& channelId, bool removeData) {
    return engine_.DeleteChannel(channelId, removeData);
}

}  // namespace orvale::converter
