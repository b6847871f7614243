// Several channels at one rate record onto two small ext4 drives D and E
// (loop images of the test's own) through the exported engine: frame times
// pushed much faster than real time, small data files, overwrite on, and
// in-process restarts (Finalize, a new MediaRecorder, Initialize) as a host
// restarts. D fills first while E is empty; no hour is deleted until both
// drives are nearly full; then, through simulated days of overwrite, every
// channel keeps about the same span (the oldest hours go first, whichever
// channel recorded them), no status says a file or the space was missing,
// and every second of the hours kept plays back, exported through the
// engine, with the very bytes pushed for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "tests/core/EngineOnLoopDrives.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/LoopVolume.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 3;
constexpr int64_t kStart = 1709596800;  // 2024-03-05 00:00:00 UTC
constexpr int64_t kHour = 3600;
// One key frame a second: with their data files, indexes and the indexes'
// logs the two drives hold about 7 hours of the three channels.
constexpr uint32_t kFrameSize = 1200;
constexpr uint64_t kMiB = 1ULL << 20;
constexpr uint64_t kDriveMiB = 96;
constexpr unsigned kMinFreeMiB = 8;
constexpr int64_t kDataFileMiB = 4;
constexpr int kHours = 30;  // four times what fits
// How often (simulated seconds) the test looks at the drives.
constexpr int64_t kLookEvery = 600;
// A drive is nearly full while less than this is left above its minimum:
// a few data files of the channels.
constexpr uint64_t kNearlyFull = 6 * kDataFileMiB * kMiB;

uint8_t ByteOf(int channel, int64_t t) {
    return static_cast<uint8_t>(t * 7 + int64_t{channel} * 85);
}

std::string ChannelId(int channel) {
    return "c" + std::to_string(channel);
}

// The statuses the recorders reported, by code.
class Statuses {
  public:
    void Note(const std::string& id, int32_t code, int64_t time) {
        std::lock_guard lock(mutex_);
        if (code == RECORDER_STATUS_NO_FILE || code == RECORDER_STATUS_NO_SPACE ||
            code == RECORDER_STATUS_NO_WRITABLE_DRIVE) {
            bad_.push_back(id + " status " + std::to_string(code) + " at " + std::to_string(time));
        }
    }
    std::vector<std::string> Bad() {
        std::lock_guard lock(mutex_);
        return bad_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> bad_;
};

class OverwriteAcrossDrivesTest : public test::EngineOnLoopDrives {
  protected:
    OverwriteAcrossDrivesTest() : EngineOnLoopDrives(kDriveMiB, kFrameSize, ByteOf) {}
    void SetUp() override {
        EngineOnLoopDrives::SetUp();
        if (IsSkipped()) return;
        StartEngine();
    }

    void StartEngine() {
        engine_ = std::make_unique<MediaRecorder>();
        engine_->SetMinFreeSpace(kMinFreeMiB);  // before the drives are listed: they are small
        engine_->SetDataFileSize(kDataFileMiB);
        engine_->Initialize();
        engine_->SetUseOverwrite(true);
        std::string schedule = "1";
        recorders_.clear();
        for (int c = 0; c < kChannels; ++c) {
            std::string id = ChannelId(c);
            IRecorder* recorder = engine_->CreateRecorder(id, schedule, 0, false);
            ASSERT_NE(recorder, nullptr);
            recorder->SetUseFrameTime(true);
            recorder->SetEventCallback(
                [this](const std::string& channel, int32_t code, int64_t time) {
                    statuses_.Note(channel, code, time);
                });
            recorders_.push_back(recorder);
        }
        ASSERT_TRUE(engine_->SetSchedule(schedule, test::FullSchedule(), {}));
        for (IRecorder* recorder : recorders_) ASSERT_TRUE(recorder->StartRecording());
    }
    static uint64_t Room(const test::LoopVolume& volume) {
        const uint64_t available = volume.Available();
        const uint64_t keep = uint64_t{kMinFreeMiB} * kMiB;
        return available > keep ? available - keep : 0;
    }

    Statuses statuses_;
};

TEST_F(OverwriteAcrossDrivesTest, ChannelsKeepOneSpanAndEverySecondWhileTheDrivesHaveRoom) {
    const uint64_t emptyE = Room(e_);
    bool restartedWhileFilling = false;
    bool restartedWhileOverwriting = false;
    bool deleting = false;
    uint64_t roomOfD = Room(d_);
    uint64_t roomOfE = emptyE;
    const int64_t end = kStart + kHours * kHour;
    for (int64_t look = kStart; look < end; look += kLookEvery) {
        // The restarts fall 4 seconds before an hour begins: once while D
        // fills, and once while overwriting, late enough that the seconds
        // around it are among those played back at the end.
        const bool restart = (look + kLookEvery) % kHour == 0 &&
                             ((!restartedWhileFilling && Room(d_) < kDriveMiB * kMiB / 2) ||
                              (deleting && look + kLookEvery == end - 3 * kHour));
        if (restart) {
            Push(look, look + kLookEvery - 4);
            StopEngine();
            StartEngine();
            Push(look + kLookEvery - 4, look + kLookEvery);
            if (deleting) restartedWhileOverwriting = true;
            restartedWhileFilling = true;
        } else {
            Push(look, look + kLookEvery);
        }
        ASSERT_FALSE(HasFatalFailure());

        std::vector<int64_t> oldest;
        for (int c = 0; c < kChannels; ++c) {
            const auto hours = KeptHours(ChannelId(c));
            ASSERT_FALSE(hours.empty()) << ChannelId(c);
            oldest.push_back(*hours.begin());
        }
        if (!deleting && *std::max_element(oldest.begin(), oldest.end()) > kStart) {
            deleting = true;
            // At the last look before: what was left on each drive.
            EXPECT_LT(roomOfD, kNearlyFull) << "an hour went while D had room";
            EXPECT_LT(roomOfE, kNearlyFull) << "an hour went while E had room";
            std::cout << "[ overwrite] first hour deleted by " << (look - kStart) / kHour
                      << " h; room before: D " << (roomOfD >> 20) << " MiB, E " << (roomOfE >> 20)
                      << " MiB\n";
        }
        if (!deleting) {
            roomOfD = Room(d_);
            roomOfE = Room(e_);
            // D fills first: E stays untouched until D is nearly full.
            if (roomOfD > kNearlyFull) {
                EXPECT_GE(roomOfE + kMiB, emptyE) << "E took files early";
            }
        } else {
            const auto [low, high] = std::minmax_element(oldest.begin(), oldest.end());
            EXPECT_LE(*high - *low, 2 * kHour) << "oldest hours of the channels drift apart";
        }
    }
    EXPECT_TRUE(restartedWhileFilling);
    EXPECT_TRUE(deleting) << "the drives never filled";
    EXPECT_TRUE(restartedWhileOverwriting);
    EXPECT_EQ(statuses_.Bad(), std::vector<std::string>{});

    // Every second of each channel's kept hours, exported through the engine.
    for (IRecorder* recorder : recorders_) recorder->StopRecording();
    for (int c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(ChannelId(c));
        const auto hours = KeptHours(ChannelId(c));
        const int64_t from = *hours.begin();
        std::cout << "[ kept     ] " << ChannelId(c) << ": " << hours.size() << " hours from "
                  << (from - kStart) / kHour << " h\n";
        EXPECT_LE(end - from, 24 * kHour) << "a channel kept more than the drives hold";
        test::ExportedSeconds exported(kFrameSize, ByteOf);
        const auto media = static_cast<unsigned>(c + 1);
        std::string id = ChannelId(c);
        ASSERT_EQ(engine_->OpenMedia(media, from, end - 1, 1, media, id, false, true, 4, "",
                                     exported.Data(), [](unsigned, unsigned) {}),
                  MEDIA_ERROR_NONE);
        ASSERT_TRUE(exported.WaitForEnd());
        engine_->DeletePlaybackMedia(media);
        EXPECT_EQ(exported.Finals(), std::vector<int>{3});
        const auto wrong = exported.Wrong(c, from, end - 1);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " seconds missing or wrong, the first at "
                                   << wrong.front() << " (hours kept from " << from << ")";
    }
}

}  // namespace
}  // namespace orvale::recorder
