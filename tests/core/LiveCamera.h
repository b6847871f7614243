// A camera sending to a recorder at its own pace: 25 small video frames a
// second on a thread of its own, each stamped with the wall clock (its second
// and its millisecond), the first of each second a key frame. A frame's bytes
// follow from its millisecond stamp alone, so whoever plays it back can tell
// that each frame came back byte for byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "recorder/api/Interfaces.h"

namespace orvale::test {

inline constexpr uint32_t kLiveFrameSize = 400;

// The bytes of the video frame stamped `timeMs`.
inline std::vector<uint8_t> LiveFrameBytes(uint32_t timeMs) {
    std::vector<uint8_t> bytes(kLiveFrameSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>((timeMs >> (8 * (i % 4))) + i);
    }
    return bytes;
}

inline int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class LiveCamera {
  public:
    using Frame = std::pair<int64_t, uint32_t>;

    // Starts sending at once; the recorder must be recording with frame
    // times in use.
    explicit LiveCamera(recorder::IRecorder& recorder)
        : recorder_(recorder), thread_([this] { Run(); }) {}
    ~LiveCamera() { Stop(); }
    LiveCamera(const LiveCamera&) = delete;
    LiveCamera& operator=(const LiveCamera&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The frames the recorder took, from the first key frame on, as (second,
    // millisecond stamp); the first and last second of them (0 before any).
    std::set<Frame> Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    int64_t First() const {
        std::lock_guard lock(mutex_);
        return seconds_.empty() ? 0 : *seconds_.begin();
    }
    int64_t Last() const {
        std::lock_guard lock(mutex_);
        return seconds_.empty() ? 0 : *seconds_.rbegin();
    }
    // Whether every frame was taken by the recorder.
    bool AllTaken() const { return refused_ == 0; }

  private:
    using Clock = std::chrono::system_clock;

    void Run() {
        // Frames on the 40 ms grid of the wall clock, so each second starts
        // with its key frame.
        auto due = Clock::now();
        due = std::chrono::time_point_cast<std::chrono::milliseconds>(due);
        due -= std::chrono::milliseconds(due.time_since_epoch().count() % 1000 % 40);
        due += std::chrono::milliseconds(40);
        while (!stop_) {
            std::this_thread::sleep_until(due);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(due.time_since_epoch())
                    .count();
            Send(ms);
            due += std::chrono::milliseconds(40);
        }
    }

    void Send(int64_t ms) {
        recorder::video_frame_header_s video;
        video.profile = 1;
        video.codec = 0x1B;
        video.frameType = ms % 1000 < 40 ? 1 : 2;
        video.time = static_cast<uint64_t>(ms / 1000);
        video.timeMs = static_cast<uint32_t>(ms);
        video.width = 320;
        video.height = 240;
        const auto bytes = LiveFrameBytes(video.timeMs);
        if (video.frameType == 1) keySent_ = true;
        if (!keySent_) return;
        if (!recorder_.PushVideoFrame(video, bytes.data(), kLiveFrameSize, 0)) {
            ++refused_;
            return;
        }
        std::lock_guard lock(mutex_);
        seconds_.insert(ms / 1000);
        frames_.insert(Frame{ms / 1000, video.timeMs});
    }

    recorder::IRecorder& recorder_;
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    mutable std::mutex mutex_;
    std::set<int64_t> seconds_;
    std::set<Frame> frames_;
    bool keySent_ = false;  // the camera thread's own
    std::thread thread_;    // last: starts once the members above exist
};

}  // namespace orvale::test
