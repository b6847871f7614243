// recording_crash_child <drive folder> <host folder>
//
// Records channel cam1 through the real engine onto fake drive D, with frame
// times: the seconds of 2024-12-10 10:00:00 to 10:00:29 until the index
// holds them all, then, with every data-file write held back for good, the
// first seconds of 11:00, whose data file is made (preallocated) but gets no
// index row. Prints "ready" once that file and the hour's index are there,
// and waits to be killed.
// Exits 1 when it cannot get there.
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
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/IndexedSeconds.h"

namespace {

using namespace orvale;
namespace fs = std::filesystem;

constexpr int64_t kHour = 1733824800;  // 2024-12-10 10:00:00 UTC
constexpr int64_t kSeconds = 30;

void PushSecond(recorder::IRecorder& recorder, int64_t t) {
    std::vector<uint8_t> data(2000, static_cast<uint8_t>(t));
    for (int i = 0; i < 25; ++i) {
        recorder::video_frame_header_s video;
        video.profile = 1;
        video.codec = 0x1B;
        video.frameType = i == 0 ? 1 : 2;
        video.time = static_cast<uint64_t>(t);
        video.timeMs = static_cast<uint32_t>(t * 1000 + i * 40);
        recorder.PushVideoFrame(video, data.data(), static_cast<uint32_t>(data.size()), 0);
    }
}

template <class Done>
bool WaitUntil(Done done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool HoldsDataFile(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->path().extension() == ".kvthdt") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const fs::path drive = argv[1];
    platform::SetHostFolder(argv[2]);
    test::InstalledFakeVolumes volumes;
    volumes->AddFixed('D', drive.string(), 500 * test::kGiB, 200 * test::kGiB);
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
    engine.SetDataFileSize(4);
    engine.Initialize();
    std::string letter = "D";
    engine.SetMediaDrive(letter, recorder::MEDIA_DRIVE_STATUS_ALLOCATE);
    std::string id = "cam1";
    std::string schedule = "1";
    recorder::IRecorder* recorder = engine.CreateRecorder(id, schedule, 0, false);
    if (recorder == nullptr) return 1;
    recorder::media_schedule_s everything;
    std::fill(std::begin(everything.table), std::end(everything.table), uint8_t{1});
    engine.SetSchedule(schedule, everything, {});
    recorder->SetUseFrameTime(true);
    if (!recorder->StartRecording()) return 1;

    for (int64_t t = kHour; t < kHour + kSeconds; ++t) {
        PushSecond(*recorder, t);
        recorder->WaitWriteBufferCount(1, 2000);
    }
    // The hour's last seconds go once the next hour's come; the hour's
    // writer is closed, with every row, before the next one is made.
    for (int64_t t = kHour + 3600; t < kHour + 3600 + 20; ++t) PushSecond(*recorder, t);
    const fs::path firstIndex = firstTrack / recorder::IndexFile::MakeFileName(kHour);
    const fs::path nextIndex = nextTrack / recorder::IndexFile::MakeFileName(kHour + 3600);
    if (!WaitUntil([&] { return HoldsDataFile(nextTrack) && fs::exists(nextIndex); })) return 1;
    if (test::IndexedSeconds(firstIndex).empty()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
