// conversion_host_child <host folder> <min free MiB> <first second> <seconds>
//
// A host of the installation recording beside a conversion, in a process of
// its own: the drives come from OSTREL_DRIVES, overwrite is on, data files
// are 1 MiB, and it keeps <min free MiB> free. It records channel camH from
// <first second> on, one second of frames every 50 ms. It prints "ready"
// once its first second was written and waits for a line on its input
// before it goes on; at the end it prints "status <code>" for every failure
// status its recorder heard, and "done". Exits 1 when it cannot record.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostFolder.h"
#include "recorder/api/MediaRecorder.h"
#include "tests/core/ChildRecording.h"

int main(int argc, char** argv) {
    using namespace orvale;
    if (argc != 5) return 2;
    platform::SetHostFolder(argv[1]);
    const auto minFree = static_cast<unsigned>(std::atoi(argv[2]));
    const int64_t first = std::atoll(argv[3]);
    const int64_t seconds = std::atoll(argv[4]);

    recorder::MediaRecorder engine;
    engine.SetMinFreeSpace(minFree);
    engine.SetDataFileSize(1);
    engine.Initialize();
    engine.SetUseOverwrite(true);
    recorder::IRecorder* recorder = test::child::CreateAlwaysRecorder(engine, "camH");
    if (recorder == nullptr) return 1;
    std::mutex mutex;
    std::vector<int32_t> failures;
    recorder->SetEventCallback([&](const std::string&, int32_t code, int64_t) {
        if (code == recorder::RECORDER_STATUS_NO_WRITABLE_DRIVE ||
            code == recorder::RECORDER_STATUS_NO_FILE ||
            code == recorder::RECORDER_STATUS_NO_SPACE ||
            code == recorder::RECORDER_STATUS_WRITE_FAILED) {
            std::lock_guard lock(mutex);
            failures.push_back(code);
        }
    });
    recorder->SetUseFrameTime(true);
    recorder->StartRecording();
    for (int64_t t = first; t < first + seconds; ++t) {
        test::child::PushSecond(*recorder, t);
        recorder->WaitWriteBufferCount(1, 2000);
        if (t == first) {
            std::printf("ready\n");
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    recorder->StopRecording();
    engine.Finalize(false);
    for (const int32_t code : failures) std::printf("status %d\n", code);
    std::printf("done\n");
    return 0;
}
