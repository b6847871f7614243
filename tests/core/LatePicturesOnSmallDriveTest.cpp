// Several channels of a B-frame camera stream, each from its own thread,
// record across an hour boundary onto a small drive with overwrite on, into
// data files of 1 MiB: a GOP begins at the hour's last second and its
// pictures go on seconds into the next hour, while an older hour fills the
// drive, so that files roll over inside GOPs and overwrite takes room while
// the boundary is crossed. No recorder reports a missing file, missing
// space, a failed write or no writable drive; every picture of the boundary
// exports byte for byte in its GOP's order and the export ends whole; no
// data file is left that no index row names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "tests/core/LatePictures.h"
#include "tests/support/EngineOnSmallDrive.h"

namespace orvale::test {
namespace {

constexpr int kChannels = 4;
constexpr uint64_t kDriveMiB = 40;
constexpr unsigned kMinFreeMiB = 4;

class LatePicturesOnSmallDriveTest : public EngineOnSmallDrive<> {
  protected:
    LatePicturesOnSmallDriveTest() : EngineOnSmallDrive(kDriveMiB, kMinFreeMiB, 1) {}

    recorder::IRecorder* Start(int c) {
        std::string id = "c" + std::to_string(c);
        std::string schedule = "1";
        recorder::IRecorder* recorder = engine_->CreateRecorder(id, schedule, 0, false);
        if (recorder == nullptr) return nullptr;
        engine_->SetSchedule(schedule, FullSchedule(), {});
        recorder->SetUseFrameTime(true);
        return recorder->StartRecording() ? recorder : nullptr;
    }

    // What each channel heard while it crossed the boundary.
    HeardStatuses statuses_[kChannels];
};

TEST_F(LatePicturesOnSmallDriveTest, EveryChannelKeepsEveryPictureOfTheHourBoundary) {
    const CameraStream stream = CameraStream::Load(ORVALE_STREAMS, "h265-closed-gop4s-b3");
    // An older hour that fills most of the drive, then 09:59:51.3 on: GOPs
    // of 4 s, one from 09:59:59.3 to 10:00:03.3; the two do not fit.
    const std::vector<Pushed> older = CameraPictures(stream, (kS - 2 * kHour) * kMs, 4, kPadded);
    const std::vector<Pushed> boundary = CameraPictures(stream, (kS - 9) * kMs + 300, 3, kPadded);
    std::vector<recorder::IRecorder*> recorders;
    for (int c = 0; c < kChannels; ++c) {
        recorders.push_back(Start(c));
        ASSERT_NE(recorders.back(), nullptr);
    }
    // The older hour's data files.
    const auto olderFiles = [this] {
        size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mount_)) {
            const std::string name = entry.path().filename();
            if (entry.path().extension() == ".kvthdt" && name.rfind("2024121008", 0) == 0) {
                ++files;
            }
        }
        return files;
    };
    // The older hour is recorded and closed first; then every channel
    // crosses the boundary at once, overwrite taking room meanwhile.
    size_t olderRecorded = 0;
    for (const std::vector<Pushed>* pictures : {&older, &boundary}) {
        std::vector<std::thread> cameras;
        cameras.reserve(recorders.size());
        for (int c = 0; c < kChannels; ++c) {
            recorder::IRecorder* recorder = recorders[c];
            if (pictures == &boundary) statuses_[c].Listen(*recorder);
            cameras.emplace_back([&, recorder] {
                if (!recorder->IsRecording()) {
                    ASSERT_TRUE(recorder->StartRecording());
                }
                PushFrames(*recorder, *pictures, 0x24);
                recorder->StopRecording();
            });
        }
        for (std::thread& camera : cameras) camera.join();
        if (pictures == &older) olderRecorded = olderFiles();
    }
    EXPECT_LT(olderFiles(), olderRecorded) << "nothing was overwritten";
    for (int c = 0; c < kChannels; ++c) {
        for (const int32_t failure : kFailures) {
            EXPECT_FALSE(statuses_[c].Heard(failure)) << "c" << c << ": " << failure;
        }
    }
    EXPECT_EQ(UnnamedDataFiles(mount_ / "KVTRecordData"), std::vector<std::filesystem::path>{});

    const std::vector<DeliveredFrame> wanted = InGopOrder(boundary);
    const auto [from, to] = SecondsSpanned(boundary);
    for (int c = 0; c < kChannels; ++c) {
        SCOPED_TRACE("c" + std::to_string(c));
        Delivered heard;
        std::string id = "c" + std::to_string(c);
        const auto media = static_cast<unsigned>(c + 1);
        ASSERT_EQ(engine_->OpenMedia(media, from, to, 1, media, id, false, true, 4, "",
                                     heard.Data(), [](unsigned, unsigned) {}),
                  recorder::MEDIA_ERROR_NONE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (heard.Finals().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        engine_->DeletePlaybackMedia(media);
        EXPECT_EQ(heard.Finals(), std::vector<int>{3});
        EXPECT_EQ(FirstDifference(wanted, heard.Frames()), "");
    }
}

}  // namespace
}  // namespace orvale::test
