// A recorded hour whose data file has bytes changed, exported through the
// file reader and a playback medium. The input is a list of changes (a
// 32-bit offset into the written records and a byte to XOR there); the seed
// hour is written once by the engine's file writer: 20 seconds of 4 video
// frames (the first a key frame) each followed by an audio frame, every
// payload naming its second and frame, in writes of 5 seconds. The export
// must end (one final header, no hang), stay inside its buffers (the
// sanitizers see every byte touched), and deliver every frame of every
// second that no change touched, byte for byte, exactly once; with no change
// inside any second it ends as a whole export (marker 3).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/log/core.hpp>

#include "common/AsioThreadPool.h"
#include "platform/HostFolder.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/Drive.h"
#include "recorder/store/FrameBuffer.h"
#include "recorder/store/IndexFile.h"
#include "recorder/store/MetaDataFile.h"
#include "recorder/store/WriteBuffer.h"
#include "tests/storage/FakeVolumeProvider.h"

namespace {

namespace fs = std::filesystem;
using namespace orvale;
using namespace orvale::recorder;

constexpr int64_t kStart = 1704114000;  // 2024-01-01 13:00:00 UTC
constexpr int kSeconds = 20;
constexpr int kFrames = 4;
// 20 seconds in writes of 5 gives four writes, starting at seconds 0, 5, 10 and 15; the loop in
// Write needs this to divide kSeconds evenly.
constexpr int kSecondsPerWrite = 5;
constexpr uint32_t kVideoSize = 700;
constexpr uint32_t kAudioSize = 90;

// Prints the reason and traps, so libFuzzer records the current input as a crash.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_damaged_hour: %s\n", what);
    __builtin_trap();
}

// The first three bytes are the kind letter, the second and the frame, which Export reads back to
// rebuild the expected bytes. The second fits in one byte only because kSeconds stays under 256.
std::vector<uint8_t> Payload(bool video, int second, int frame) {
    std::vector<uint8_t> bytes(video ? kVideoSize : kAudioSize);
    bytes[0] = video ? 'v' : 'a';
    bytes[1] = static_cast<uint8_t>(second);
    bytes[2] = static_cast<uint8_t>(frame);
    // The seed differs for each second, frame and kind, so no two frames share filler. For
    // example, video second 2 frame 1 starts from 2*31 + 1*7 + 1 = 70 times the multiplier, modulo
    // 2^32.
    uint32_t x = static_cast<uint32_t>(second * 31 + frame * 7 + (video ? 1 : 2)) * 2654435761u;
    for (size_t i = 3; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Builds seconds `from` to `to` inclusive, each with kFrames video frames, each followed by an
// audio frame. Five seconds hold 5 * 4 * (700 + 90) = 15,800 payload bytes.
std::shared_ptr<WriteBuffer> Seconds(int from, int to) {
    auto buffer = std::make_shared<WriteBuffer>(1 << 20);
    for (int s = from; s <= to; ++s) {
        auto second = FrameBuffer::Create();
        for (int f = 0; f < kFrames; ++f) {
            record_header_s video;
            video.type = RECORD_TYPE_VIDEO;
            video.infoLength = kVideoInfoLength;
            // The payload length counts the frame info as well as the picture bytes.
            video.payloadLength = kVideoSize + kVideoInfoLength;
            video_frame_info_s info;
            info.codec = 0x1B;
            info.time = static_cast<uint64_t>(kStart + s);
            // The four frames of a second are 250 ms apart: 0, 250, 500 and 750 after the second's
            // millisecond value.
            info.timeMs = static_cast<uint32_t>((kStart + s) * 1000 % 1000000000 + f * 250);
            info.width = 640;
            info.height = 360;
            info.frameType = f == 0 ? 1 : 2;
            timeline_flags_s flags;
            flags.time = kStart + s;
            flags.eventBits = 0x10;
            const auto picture = Payload(true, s, f);
            second->AddVideoFrame(video, info, picture.data(), kVideoSize, flags);
            record_header_s audio;
            audio.type = RECORD_TYPE_AUDIO;
            audio.infoLength = kAudioInfoLength;
            audio.payloadLength = kAudioSize + kAudioInfoLength;
            audio_frame_info_s sound;
            sound.codec = 0x10001;
            // Each audio frame carries the time of the video frame just before it.
            sound.timeMs = info.timeMs;
            const auto samples = Payload(false, s, f);
            second->AddAudioFrame(audio, sound, samples.data(), kAudioSize);
        }
        buffer->Append(second);
    }
    return buffer;
}

// The hour, written once, and what reads it.
struct Hour {
    fs::path root;
    test::InstalledFakeVolumes volumes;
    common::AsioThreadPool pool{2};
    std::shared_ptr<Channel> channel;
    fs::path data;
    std::vector<uint8_t> pristine;
    // Each pair is [key offset of second i, key offset of second i+1), and the last second ends at
    // its row's end offset.
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // of each second in the file

    Hour() {
        std::error_code error;
        const fs::path base =
            fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        root = base / ("fuzz_damaged_hour_" + std::to_string(::getpid()));
        // Clears anything left by an earlier process with the same pid.
        fs::remove_all(root, error);
        fs::create_directories(root / "host");
        fs::create_directories(root / "D");
        // A function-local static lets the capture-less atexit lambda reach the path.
        static const fs::path made = root;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        platform::SetHostFolder((root / "host").string());
        // The templates must exist before the channel's writer creates index and metadata files.
        if (!IndexFile::CreateTemplate() || !MetaDataFile::CreateTemplate()) Fail("templates");
        volumes->AddFixed('D', (root / "D").string(), 100 * test::kGiB, 50 * test::kGiB);
        // The clock reports the hour's end as now.
        channel = std::make_shared<Channel>("cam1", 0, false, &pool, std::make_shared<BufferPool>(),
                                            [] { return kStart + kSeconds; });
        channel->AddDrives({MakeDrive(
            {"D", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_ALLOCATE, platform::kBusSata}, 0)});
        // Layout reads back the files that Write produced, so Write must come first.
        Write();
        Layout();
    }

    void Write() {
        // Any write error, and any write not confirmed within 10 seconds, ends the process through
        // Fail.
        auto writer = channel->GetFileWriter(kProfileNormal, 1, kStart, 4 << 20);
        if (!writer) Fail("no writer");
        for (int s = 0; s < kSeconds; s += kSecondsPerWrite) {
            std::mutex mutex;
            std::condition_variable done;
            bool written = false;
            int32_t result = -1;
            writer->Write(
                Seconds(s, s + kSecondsPerWrite - 1),
                [&](uint32_t, int32_t error, const std::string&, uint64_t, int64_t, int32_t) {
                    std::lock_guard lock(mutex);
                    result = error;
                    written = true;
                    done.notify_all();
                });
            // The callback may run on a pool thread, and `written` and `result` are read only
            // under the mutex. Each write is awaited before the next, so the seconds land in
            // order.
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return written; }) ||
                result != 0) {
                Fail("write");
            }
        }
        writer->Close();
    }

    void Layout() {
        for (const auto& entry : fs::recursive_directory_iterator(root / "D")) {
            // If several files match, the last one the iteration meets is used.
            if (entry.path().extension() == ".kvthdt") data = entry.path();
        }
        std::ifstream in(data, std::ios::binary);
        pristine.assign(std::istreambuf_iterator<char>(in), {});
        const fs::path index = data.parent_path() / IndexFile::MakeFileName(kStart);
        IndexFile file(index, nullptr);
        std::vector<index_row_s> rows;
        // The hour must hold exactly one index row per second.
        if (!file.ReadAllIndexRows(rows) || rows.size() != kSeconds) Fail("index rows");
        for (size_t i = 0; i < rows.size(); ++i) {
            const uint64_t end = i + 1 < rows.size() ? rows[i + 1].keyOffset : rows[i].endOffset;
            spans.emplace_back(rows[i].keyOffset, end);
        }
        // An empty last span means the end offset was never written.
        if (spans.back().second <= spans.back().first) Fail("hour not closed");
    }
};

// What the export handed over.
struct Export {
    std::mutex mutex;
    std::condition_variable ended;
    // Keyed by (second, frame); the count shows how often a valid frame came.
    std::map<std::pair<int, int>, int> video;
    std::map<std::pair<int, int>, int> audio;
    // The end marker of every final header, so a second final header is visible.
    std::vector<int> finals;

    OpenMediaCallback Data() {
        return [this](playback_media_header_s* header, long size, unsigned char* bytes) {
            std::lock_guard lock(mutex);
            // A video-kind header with no bytes is the export's final header.
            if (header->kind == 1 && size == 0) {
                finals.push_back(header->video.endMarker);
                ended.notify_all();
                return 0L;
            }
            // At least three bytes are needed before bytes[1] and bytes[2] can be read.
            if (size < 3 || (header->kind != 1 && header->kind != 2)) return 0L;
            const bool isVideo = header->kind == 1;
            const int second = bytes[1];
            const int frame = bytes[2];
            // Changed bytes can name a second or frame outside the hour, and Payload would then
            // build a frame that was never written.
            if (second >= kSeconds || frame >= kFrames) return 0L;
            const auto expected = Payload(isVideo, second, frame);
            if (static_cast<size_t>(size) != expected.size() ||
                std::memcmp(bytes, expected.data(), expected.size()) != 0 ||
                (isVideo && header->video.time != kStart + second)) {
                // Frames that fail the comparison are ignored rather than counted, because damage
                // is allowed to reach the export.
                return 0L;  // a frame whose bytes were changed
            }
            ++(isVideo ? video : audio)[{second, frame}];
            return 0L;
        };
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every damaged second is logged: thousands of runs would drown the
    // fuzzer's own output (FUZZ_DAMAGED_HOUR_LOG=1 keeps it, to look at an
    // input that failed).
    if (std::getenv("FUZZ_DAMAGED_HOUR_LOG") == nullptr) {
        boost::log::core::get()->set_logging_enabled(false);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // Made once and kept to the end of the process: its threads must not
    // be joined by the exit's destructors while libFuzzer still runs.
    static Hour& hour = *new Hour;
    // Every input starts from the undamaged bytes, so changes made by earlier inputs never carry
    // over.
    std::vector<uint8_t> bytes = hour.pristine;
    const uint64_t first = hour.spans.front().first;
    const uint64_t length = hour.spans.back().second - first;
    std::vector<bool> touched(kSeconds, false);
    // Each change takes 5 input bytes, and a trailing group shorter than 5 is ignored.
    for (size_t i = 0; i + 5 <= size; i += 5) {
        uint32_t at = 0;
        std::memcpy(&at, input + i, sizeof at);
        const uint8_t change = input[i + 4];
        // XOR with zero changes nothing, so it must not mark a second as touched.
        if (change == 0) continue;
        // Offsets wrap into the records. With at = length + 3, the change lands at first + 3,
        // inside second 0. Bytes before `first` are never changed.
        const uint64_t offset = first + at % length;
        bytes[offset] ^= change;
        if (std::getenv("FUZZ_DAMAGED_HOUR_LOG") != nullptr) {
            std::fprintf(stderr, "change at %llu ^ 0x%02x\n",
                         static_cast<unsigned long long>(offset), change);
        }
        for (int s = 0; s < kSeconds; ++s) {
            if (offset >= hour.spans[s].first && offset < hour.spans[s].second) touched[s] = true;
        }
    }
    {
        // Opening with in|out keeps the file without truncating it, and the same number of bytes
        // replaces it whole.
        std::fstream out(hour.data, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) Fail("rewrite");
    }

    Export exported;
    auto medium = std::make_shared<PlaybackMediaImpl>(1, 1, hour.channel, "", &hour.pool,
                                                      std::make_shared<BufferPool>(64 * 1024));
    // Asks for every second from kStart to the hour's last second inclusive.
    medium->OpenMedia(1, kStart, kStart + kSeconds - 1, 1, false, true,
                      PlaybackMediaImpl::kMainProfile, exported.Data(), [](unsigned, unsigned) {});
    {
        std::unique_lock lock(exported.mutex);
        // The export must reach its first final header within 20 seconds, or the run counts as a
        // hang.
        if (!exported.ended.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return !exported.finals.empty(); })) {
            Fail("the export did not end");
        }
    }
    // The medium is retired before the counts are read, so no later callback is missed while the
    // lock is taken.
    medium->Retire();
    std::lock_guard lock(exported.mutex);
    if (exported.finals.size() != 1) Fail("more than one final header");
    bool anyTouched = false;
    for (int s = 0; s < kSeconds; ++s) {
        anyTouched = anyTouched || touched[s];
        if (touched[s]) continue;
        for (int f = 0; f < kFrames; ++f) {
            // operator[] gives 0 for a frame that never came, so a missing frame and a repeated
            // one (count 2) both fail.
            if (exported.video[{s, f}] != 1 || exported.audio[{s, f}] != 1) {
                std::fprintf(stderr, "second %d frame %d: video %d audio %d\n", s, f,
                             exported.video[{s, f}], exported.audio[{s, f}]);
                Fail("an undamaged second was not delivered whole");
            }
        }
    }
    // Marker 3 is required only when no change fell inside any second.
    if (!anyTouched && exported.finals[0] != 3) Fail("a whole export did not end whole");
    return 0;
}
