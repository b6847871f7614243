// Frames pushed into a recorder through MediaRecorder as a camera sends
// them, and what a reading of the recording hands back compared with them:
// the fixture records on drive D with frame times on and reads the drive
// back without the engine (ReadbackFixture).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "recorder/store/HourFileName.h"
#include "tests/core/ReadbackFixture.h"
#include "tests/recording/RecorderFrames.h"

namespace orvale::test {

using recorder::HourStart;

inline constexpr int64_t kS = 1733824800;  // 2024-12-10 10:00:00 UTC, an hour's start
inline constexpr int64_t kHour = 3600;

// One frame as pushed: its bytes, its time in milliseconds, key or not.
struct Pushed {
    int64_t ms = 0;
    bool key = false;
    std::vector<uint8_t> bytes;
    int64_t Second() const { return ms / 1000; }
};

inline recorder::video_frame_header_s VideoHeader(const Pushed& frame, int32_t profile,
                                                  int32_t codec) {
    recorder::video_frame_header_s video;
    video.profile = profile;
    video.codec = codec;
    video.frameType = frame.key ? 1 : 2;
    video.time = static_cast<uint64_t>(frame.Second());
    video.timeMs = static_cast<uint32_t>(frame.ms);
    video.width = 96;
    video.height = 64;
    return video;
}

// The frames of each hour, in the order given.
inline std::map<int64_t, std::vector<DeliveredFrame>> ByHour(
    const std::vector<DeliveredFrame>& frames) {
    std::map<int64_t, std::vector<DeliveredFrame>> hours;
    for (const auto& frame : frames) hours[HourStart(frame.time)].push_back(frame);
    return hours;
}
inline std::vector<DeliveredFrame> AsDelivered(const std::vector<Pushed>& pushed,
                                               bool keysOnly = false) {
    std::vector<DeliveredFrame> frames;
    for (const auto& p : pushed) {
        if (!keysOnly || p.key) frames.push_back({p.Second(), p.key, p.bytes});
    }
    return frames;
}

// Where the first frame of two lists of frames differs, as text ("" when
// they are equal).
inline std::string FirstDifference(const std::vector<DeliveredFrame>& expected,
                                   const std::vector<DeliveredFrame>& got) {
    for (size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
        if (i >= expected.size()) {
            return "frame " + std::to_string(i) + " (second " + std::to_string(got[i].time) +
                   ") delivered beyond the " + std::to_string(expected.size()) + " pushed";
        }
        if (i >= got.size()) {
            return "frame " + std::to_string(i) + " of second " + std::to_string(expected[i].time) +
                   " and the rest not delivered (" + std::to_string(expected.size() - got.size()) +
                   " of " + std::to_string(expected.size()) + " missing)";
        }
        if (expected[i].time != got[i].time || expected[i].key != got[i].key ||
            expected[i].bytes != got[i].bytes) {
            return "frame " + std::to_string(i) + ": pushed as second " +
                   std::to_string(expected[i].time) + ", delivered as second " +
                   std::to_string(got[i].time) +
                   (expected[i].bytes != got[i].bytes ? " with other bytes"
                                                      : " with the same bytes");
        }
    }
    return "";
}

// Per hour, `got` holds exactly `expected` in its order (or reversed).
inline void ExpectSameFramesPerHour(const std::vector<DeliveredFrame>& expected,
                                    const std::vector<DeliveredFrame>& got, bool reversed = false) {
    auto wanted = ByHour(expected);
    auto heard = ByHour(got);
    for (auto& [hour, frames] : wanted) {
        if (reversed) std::reverse(frames.begin(), frames.end());
        EXPECT_EQ(FirstDifference(frames, heard[hour]), "") << "hour " << hour;
    }
    for (const auto& [hour, frames] : heard) {
        EXPECT_EQ(wanted.count(hour), 1u) << frames.size() << " frames of hour " << hour;
    }
}

// Pushes `frames` in their order, waiting now and then for the writes so
// that no second is dropped for want of buffers.
inline void PushFrames(recorder::IRecorder& recorder, const std::vector<Pushed>& frames,
                       int32_t codec) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto video = VideoHeader(frames[i], 1, codec);
        ASSERT_TRUE(recorder.PushVideoFrame(video, frames[i].bytes.data(),
                                            static_cast<uint32_t>(frames[i].bytes.size()), 0));
        if (i % 50 == 49) recorder.WaitWriteBufferCount(1, 2000);
    }
}

// The first and the last second of the frames' own times.
inline std::pair<int64_t, int64_t> SecondsSpanned(const std::vector<Pushed>& frames) {
    int64_t first = frames.front().Second();
    int64_t last = first;
    for (const auto& f : frames) {
        first = std::min(first, f.Second());
        last = std::max(last, f.Second());
    }
    return {first, last};
}

class RecordingReadback : public ReadbackFixture {
  protected:
    recorder::IRecorder* StartRecorder(HeardStatuses* statuses = nullptr) {
        std::string channel = "cam1";
        std::string schedule = "1";
        recorder::IRecorder* recorder = engine_->CreateRecorder(channel, schedule, 0, false);
        if (recorder == nullptr) return nullptr;
        if (statuses != nullptr) statuses->Listen(*recorder);
        engine_->SetSchedule(schedule, FullSchedule(), {});
        recorder->SetUseFrameTime(true);
        if (!recorder->StartRecording()) return nullptr;
        return recorder;
    }

    static void Push(recorder::IRecorder& recorder, const std::vector<Pushed>& frames,
                     int32_t codec) {
        PushFrames(recorder, frames, codec);
    }
    static std::pair<int64_t, int64_t> Range(const std::vector<Pushed>& frames) {
        return SecondsSpanned(frames);
    }
};

}  // namespace orvale::test
