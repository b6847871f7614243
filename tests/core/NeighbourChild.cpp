// overwrite_neighbour_child <record|export> <drive folder> <host folder>
//
// The other engine process on a drive whose hours another process
// overwrites. Maps the folder as drive D (overwrite off) and, on channel
// cam2, whose hours 2024-12-10 10:00 to 12:00 the parent recorded:
// - record: records 10:10:00 to 10:10:19 with frame times (into the oldest
//   hour), prints "ready" with its writer open, waits for a line on its
//   input, records 10:10:20 to 10:10:39 and stops;
// - export: opens an export of 10:00:00 to 11:59:59, holds its first frame
//   back, prints "ready" once the open is answered, waits for a line on its
//   input, then lets the export run to its end.
// Then prints "status <code>" for every failure status its recorder heard,
// "second <time>" for every second it exported, "end <marker>" for the
// export's end marker, and "done". Exits 1 when it cannot get there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostFolder.h"
#include "platform/LinuxVolumeProvider.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/store/FileWriter.h"
#include "tests/core/ChildRecording.h"

namespace {

using namespace orvale;

constexpr int64_t kOldestHour = 1733824800;  // 2024-12-10 10:00:00 UTC
constexpr int64_t kFirst = kOldestHour + 600;
constexpr int64_t kHalf = 20;

void PushSeconds(recorder::IRecorder& recorder, int64_t from, int64_t count) {
    for (int64_t t = from; t < from + count; ++t) {
        test::child::PushSecond(recorder, t);
        recorder.WaitWriteBufferCount(1, 2000);
    }
}

bool IsFailure(int32_t code) {
    return code == recorder::RECORDER_STATUS_NO_WRITABLE_DRIVE ||
           code == recorder::RECORDER_STATUS_NO_FILE ||
           code == recorder::RECORDER_STATUS_NO_SPACE ||
           code == recorder::RECORDER_STATUS_WRITE_FAILED ||
           code == recorder::RECORDER_STATUS_FOLDER_MISSING;
}

int Record(recorder::MediaRecorder& engine) {
    std::string id = "cam2";
    recorder::IRecorder* recorder = test::child::CreateAlwaysRecorder(engine, id);
    if (recorder == nullptr) return 1;
    std::mutex mutex;
    std::vector<int32_t> failures;
    recorder->SetEventCallback([&](const std::string&, int32_t code, int64_t) {
        std::lock_guard lock(mutex);
        if (IsFailure(code)) failures.push_back(code);
    });
    recorder->SetUseFrameTime(true);
    if (!recorder->StartRecording()) return 1;
    PushSeconds(*recorder, kFirst, kHalf);
    if (recorder->GetCurrentDrive().empty()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    PushSeconds(*recorder, kFirst + kHalf, kHalf);
    recorder->StopRecording();
    engine.DeleteRecorder(id);
    std::lock_guard lock(mutex);
    for (const int32_t code : failures) std::printf("status %d\n", code);
    return 0;
}

int Export(recorder::MediaRecorder& engine) {
    std::atomic<bool> go{false};
    std::atomic<int> opened{-1};
    std::atomic<int> marker{0};
    std::mutex mutex;
    std::set<int64_t> seconds;
    auto onFrame = [&](recorder::playback_media_header_s* header, long size, unsigned char*) {
        // The first frame waits: the export stays open meanwhile.
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (header->kind != 1) return 0L;
        if (size == 0) {
            marker = header->video.endMarker;
        } else if (header->video.keyFrame != 0) {
            std::lock_guard lock(mutex);
            seconds.insert(static_cast<int64_t>(header->video.time));
        }
        return 0L;
    };
    auto onOpen = [&](unsigned, unsigned result) { opened = static_cast<int>(result); };
    const unsigned mediaId = 1;
    std::string id = "cam2";
    if (engine.OpenMedia(mediaId, kOldestHour, kOldestHour + 7199, 1, mediaId, id, false, true, 4,
                         "", onFrame, onOpen) != recorder::MEDIA_ERROR_NONE) {
        return 1;
    }
    if (!test::child::WaitUntil([&] { return opened.load() >= 0; }, 6000) || opened.load() != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    go = true;
    if (!test::child::WaitUntil([&] { return marker.load() != 0; }, 6000)) return 1;
    engine.DeletePlaybackMedia(mediaId);
    std::lock_guard lock(mutex);
    for (const int64_t t : seconds) std::printf("second %lld\n", static_cast<long long>(t));
    std::printf("end %d\n", marker.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    platform::SetHostFolder(argv[3]);
    ::setenv("OSTREL_DRIVES", ("D=" + std::string(argv[2])).c_str(), 1);
    platform::InstallVolumeProvider(std::make_shared<platform::LinuxVolumeProvider>());
    recorder::FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(1)});

    int result = 1;
    {
        recorder::MediaRecorder engine;
        engine.SetMinFreeSpace(4);
        engine.SetDataFileSize(4);
        engine.SetUseOverwrite(false);
        // Small read buffers: an export reads a few seconds ahead, not hours.
        engine.SetBufferSize(256 * 1024);
        engine.Initialize();
        std::string letter = "D";
        engine.SetMediaDrive(letter, recorder::MEDIA_DRIVE_STATUS_ALLOCATE);
        result = mode == "record" ? Record(engine) : mode == "export" ? Export(engine) : 2;
        engine.Finalize(false);
    }
    platform::InstallVolumeProvider(nullptr);
    if (result != 0) return result;
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
