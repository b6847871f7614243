// The frames of the recordings the engine-level playback tests read back
// (RecordedChannelFixture.h) and of the child processes that record them
// (CrashChild.cpp): every payload names its channel, second and frame, so a
// frame handed back can be checked byte for byte and for its second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recorder/api/MediaRecorder.h"

namespace orvale::recorder::frames {

constexpr int64_t kS = 1733824800;  // 2024-12-10 10:00:00 UTC
constexpr int kSeconds = 120;
constexpr int kFrames = 10;  // a second
constexpr uint32_t kVideoSize = 1200;
constexpr uint32_t kAudioSize = 160;

inline uint32_t StampOf(int second, int frame) {
    return static_cast<uint32_t>((kS + second) * 1000 % 1'000'000'000 + int64_t{frame} * 100);
}

// The payload of one frame: its channel, second and frame in words, then
// bytes of its own.
inline std::vector<uint8_t> Payload(char kind, int second, int frame, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    char head[32];
    const int n = std::snprintf(head, sizeof head, "cam1 %c s=%03d f=%02d ", kind, second, frame);
    std::memcpy(bytes.data(), head, static_cast<size_t>(n));
    uint32_t x = static_cast<uint32_t>(second * 131 + frame * 7 + kind) * 2654435761u + 1;
    for (size_t i = static_cast<size_t>(n); i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x);
    }
    return bytes;
}

inline std::string MetaXml(int second) {
    return "<MetadataStream><VideoAnalytics><Frame cam=\"cam1\" second=\"" +
           std::to_string(second) + "\"/></VideoAnalytics></MetadataStream>";
}

// A recording left as a crash leaves it (CrashChild's "big-last-second"):
// seconds 0 to kCrashLeftLast, whose last second's frames after its key
// frame are kCrashLeftFrameSize bytes each, longer than a small read buffer.
constexpr int kCrashLeftLast = 5;
constexpr uint32_t kCrashLeftFrameSize = 300'000;

inline uint32_t CrashLeftFrameSize(int second, int frame) {
    return second == kCrashLeftLast && frame > 0 ? kCrashLeftFrameSize : kVideoSize;
}

// Pushes frame `frame` of `second` (video of `videoSize` bytes, a key frame
// when `key`, then its audio) on a camera clock `cameraOffset` seconds off;
// false when the recorder refused one of them.
inline bool PushFrame(IRecorder& recorder, int second, int frame, bool key,
                      uint32_t videoSize = kVideoSize, int64_t cameraOffset = 0) {
    video_frame_header_s video;
    video.profile = 1;
    video.codec = 0x1B;
    video.frameType = key ? 1 : 2;
    video.time = static_cast<uint64_t>(kS + cameraOffset + second);
    video.timeMs =
        StampOf(second, frame) + static_cast<uint32_t>(cameraOffset * 1000 % 1'000'000'000);
    video.width = 640;
    video.height = 360;
    const auto bytes = Payload('v', second, frame, videoSize);
    if (!recorder.PushVideoFrame(video, bytes.data(), videoSize, 0)) return false;
    audio_frame_header_s audio;
    audio.codec = 0x10000;
    audio.timeMs = video.timeMs;
    audio.format0 = 16;
    audio.format1 = 8000;
    audio.format2 = 1;
    const auto sound = Payload('a', second, frame, kAudioSize);
    return recorder.PushAudioFrame(audio, sound.data(), kAudioSize);
}

}  // namespace orvale::recorder::frames
