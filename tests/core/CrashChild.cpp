// recording_crash_child <drive folder> <host folder>
//
// Records channel cam1 through the real engine onto fake drive D, with frame
// times: the seconds of 2024-12-10 10:00:00 to 10:00:29 until the index
// holds them all, then, with every data-file write held back for good, the
// first seconds of 11:00, whose data file is made (preallocated) but gets no
// index row. Prints "ready" once that file and the hour's index are there,
// and waits to be killed.
// Exits 1 when it cannot get there.
//
// recording_crash_child <drive folder> <host folder> big-last-second
//
// Records the frames of RecordedFrames.h, seconds 0 to kCrashLeftLast of
// 10:00, the last one with frames longer than a small read buffer, until
// the index holds them all while the data file is still being written (its
// last row without END). Prints "ready" and waits to be killed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectFile.h"
#include "platform/HostFolder.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/store/FileWriter.h"
#include "recorder/store/IndexFile.h"
#include "tests/core/ChildRecording.h"
#include "tests/core/RecordedFrames.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/IndexedSeconds.h"

namespace {

using namespace orvale;
namespace fs = std::filesystem;

constexpr int64_t kHour = 1733824800;  // 2024-12-10 10:00:00 UTC
constexpr int64_t kSeconds = 30;

bool HoldsDataFile(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->path().extension() == ".kvthdt") return true;
    }
    return false;
}

// An engine recording onto drive D with data files of `dataFileMiB`, and
// its recorder of cam1 started with frame times; nullptr when it failed.
recorder::IRecorder* StartRecordingOnD(recorder::MediaRecorder& engine, int64_t dataFileMiB) {
    engine.SetDataFileSize(dataFileMiB);
    engine.Initialize();
    std::string letter = "D";
    engine.SetMediaDrive(letter, recorder::MEDIA_DRIVE_STATUS_ALLOCATE);
    std::string id = "cam1";
    recorder::IRecorder* recorder = test::child::CreateAlwaysRecorder(engine, id);
    if (recorder == nullptr) return nullptr;
    recorder->SetUseFrameTime(true);
    return recorder->StartRecording() ? recorder : nullptr;
}

int RecordBigLastSecond(const fs::path& drive) {
    namespace frames = recorder::frames;
    recorder::FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(100)});
    recorder::MediaRecorder engine;
    recorder::IRecorder* recorder = StartRecordingOnD(engine, 8);
    if (recorder == nullptr) return 1;
    // The second after the last one makes the last one go to the disk.
    for (int s = 0; s <= frames::kCrashLeftLast + 1; ++s) {
        for (int f = 0; f < frames::kFrames; ++f) {
            if (!frames::PushFrame(*recorder, s, f, f == 0, frames::CrashLeftFrameSize(s, f))) {
                return 1;
            }
        }
        recorder->WaitWriteBufferCount(1, 2000);
    }
    const fs::path index = drive / "KVTRecordData" / "cam1" / "2024" / "12" / "10" / "10" / "0001" /
                           recorder::IndexFile::MakeFileName(kHour);
    const int64_t last = kHour + frames::kCrashLeftLast;
    if (!test::child::WaitUntil(
            [&] {
                const auto seconds = test::IndexedSeconds(index);
                return std::find(seconds.begin(), seconds.end(), last) != seconds.end();
            },
            3000)) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const fs::path drive = argv[1];
    platform::SetHostFolder(argv[2]);
    test::InstalledFakeVolumes volumes;
    volumes->AddFixed('D', drive.string(), 500 * test::kGiB, 200 * test::kGiB);
    if (argc == 4)
        return std::string(argv[3]) == "big-last-second" ? RecordBigLastSecond(drive) : 2;
    const fs::path channel = drive / "KVTRecordData" / "cam1" / "2024" / "12" / "10";
    const fs::path firstTrack = channel / "10" / "0001";
    const fs::path nextTrack = channel / "11" / "0001";

    recorder::FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(100)});
    // Writes of the next hour never end: its file stays without a row.
    platform::SetWriteHookForTesting(
        [nextTrack](int64_t, std::size_t, const std::function<std::error_code()>& transfer) {
            std::error_code error;
            while (fs::exists(nextTrack, error)) std::this_thread::sleep_for(std::chrono::hours(1));
            return transfer();
        });

    recorder::MediaRecorder engine;
    recorder::IRecorder* recorder = StartRecordingOnD(engine, 4);
    if (recorder == nullptr) return 1;

    for (int64_t t = kHour; t < kHour + kSeconds; ++t) {
        test::child::PushSecond(*recorder, t);
        recorder->WaitWriteBufferCount(1, 2000);
    }
    // The hour's last seconds go once the next hour's come; the hour's
    // writer is closed, with every row, before the next one is made.
    for (int64_t t = kHour + 3600; t < kHour + 3600 + 20; ++t) {
        test::child::PushSecond(*recorder, t);
    }
    const fs::path firstIndex = firstTrack / recorder::IndexFile::MakeFileName(kHour);
    const fs::path nextIndex = nextTrack / recorder::IndexFile::MakeFileName(kHour + 3600);
    if (!test::child::WaitUntil([&] { return HoldsDataFile(nextTrack) && fs::exists(nextIndex); },
                                3000)) {
        return 1;
    }
    if (test::IndexedSeconds(firstIndex).empty()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
