// What the engine child processes (NeighbourChild, CrashChild) share: they
// record a channel the way a camera sends it, outside GoogleTest, so a push
// that fails shows in what the parent finds, not as an assertion here.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "recorder/api/MediaRecorder.h"

namespace orvale::test::child {

// One second of video: 25 frames of 2000 bytes of the second's low byte, the
// first a key frame.
inline void PushSecond(recorder::IRecorder& recorder, int64_t t) {
    std::vector<uint8_t> data(2000, static_cast<uint8_t>(t));
    for (int i = 0; i < 25; ++i) {
        recorder::video_frame_header_s video;
        video.profile = 1;
        video.codec = 0x1B;
        video.frameType = i == 0 ? 1 : 2;
        video.time = static_cast<uint64_t>(t);
        video.timeMs = static_cast<uint32_t>(t * 1000 + static_cast<int64_t>(i) * 40);
        recorder.PushVideoFrame(video, data.data(), static_cast<uint32_t>(data.size()), 0);
    }
}

// Polls `done` every 10 ms, at most `tries` times.
template <class Done>
bool WaitUntil(Done done, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A recorder of channel `id` on schedule "1", which records at every hour
// of the week; nullptr when the engine made none.
inline recorder::IRecorder* CreateAlwaysRecorder(recorder::MediaRecorder& engine, std::string id) {
    std::string schedule = "1";
    recorder::IRecorder* recorder = engine.CreateRecorder(id, schedule, 0, false);
    if (recorder == nullptr) return nullptr;
    recorder::media_schedule_s everything;
    std::fill(std::begin(everything.table), std::end(everything.table), uint8_t{1});
    engine.SetSchedule(schedule, everything, {});
    return recorder;
}

}  // namespace orvale::test::child
