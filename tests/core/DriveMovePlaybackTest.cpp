// Playback of an hour whose recording moved from drive D to E and back to D,
// and on to E again at the end of the hour, played through MediaRecorder
// with frame times given. Each drive holds the hour's folder with a part of
// its seconds: every second must come once, in time order, in both
// directions and from wherever playing starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/PlaybackEngineFixture.h"

namespace orvale::recorder {
namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kH = test::kPlayStart + kHour;  // 11:00:00 UTC
constexpr int64_t kPart = 8;                      // seconds a drive takes at a time
constexpr uint32_t kMedium = 1;

// Where the recording went, in time order: D, E, D at the start of hour 11,
// then E across the end of it (so E holds two data files of hour 11).
struct Part {
    const char* drive;
    int64_t from;
};
const std::vector<Part> kParts = {
    {"D", kH}, {"E", kH + kPart}, {"D", kH + 2 * kPart}, {"E", kH + kHour - kPart / 2}};

std::vector<int64_t> RecordedSeconds() {
    std::vector<int64_t> seconds;
    for (const Part& part : kParts) {
        for (int64_t t = part.from; t < part.from + kPart; ++t) seconds.push_back(t);
    }
    return seconds;
}

struct PlayCase {
    const char* name;
    size_t startAt;  // index of the first second played in RecordedSeconds()
    int speed;
    bool backup;
};

class DriveMovePlaybackTest : public test::PlaybackEngineFixture,
                              public ::testing::WithParamInterface<PlayCase> {
  protected:
    void SetUp() override {
        boost::log::core::get();
        AddDrives({'D', 'E'});
        StartEngine();
        Record();
    }

    // Each part is written whole to its drive before the next drive is set.
    void Record() {
        std::string schedule = "1";
        IRecorder* recorder = engine_->CreateRecorder(channel_, schedule, 0, false);
        ASSERT_NE(recorder, nullptr);
        engine_->SetSchedule(schedule, test::FullSchedule(), {});
        recorder->SetUseFrameTime(true);
        for (const Part& part : kParts) {
            ASSERT_TRUE(engine_->SetRecordDrives(channel_, part.drive));
            ASSERT_TRUE(recorder->StartRecording());
            for (int64_t t = part.from; t < part.from + kPart; ++t) test::PushSecond(*recorder, t);
            recorder->StopRecording();
        }
        for (const char drive : {'D', 'E'}) {
            ASSERT_TRUE(std::filesystem::exists(DriveRoot(drive) / "KVTRecordData" / channel_))
                << drive;
        }
    }

    // Plays from `start` until the medium stops by itself; the video frames.
    std::vector<test::Heard> Play(int64_t start, int speed, bool backup) {
        PlaybackMedia* medium = engine_->CreatePlaybackMedia(kMedium, 1, channel_, "");
        EXPECT_NE(medium, nullptr);
        if (medium == nullptr) return {};
        const int64_t end = backup ? kParts.back().from + kPart : start + 2 * kHour;
        medium->OpenMedia(static_cast<int>(kMedium), start, end, speed, false, backup,
                          test::kMainProfileType, sink_.Data(), sink_.OpenAnswer());
        EXPECT_TRUE(sink_.WaitFor([&] { return !sink_.Opens().empty() && !medium->IsOpened(); }));
        engine_->DeletePlaybackMedia(kMedium);
        return sink_.Videos(kMedium);
    }

    std::string channel_ = "cam1";
};

// Paced playing shows the key frame of each second (one a second here); an
// export gives all 25 frames of each.
TEST_P(DriveMovePlaybackTest, DeliversEverySecondOnceInOrder) {
    const PlayCase& play = GetParam();
    std::vector<int64_t> seconds = RecordedSeconds();
    if (play.speed < 0) {
        seconds.erase(seconds.begin() + static_cast<std::ptrdiff_t>(play.startAt) + 1,
                      seconds.end());
        std::reverse(seconds.begin(), seconds.end());
    } else {
        seconds.erase(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(play.startAt));
    }
    std::vector<int64_t> expected;
    for (const int64_t t : seconds) expected.insert(expected.end(), play.backup ? 25 : 1, t);

    std::vector<int64_t> got;
    for (const test::Heard& heard : Play(seconds.front(), play.speed, play.backup)) {
        got.push_back(heard.time);
    }
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Plays, DriveMovePlaybackTest,
    ::testing::Values(PlayCase{"ForwardFromTheFirstDrive", 0, 8, false},
                      PlayCase{"ForwardFromTheSecondDrive", kPart + 2, 8, false},
                      PlayCase{"ReverseFromTheEnd", 4 * kPart - 1, -8, false},
                      PlayCase{"ReverseFromTheSecondDrive", kPart + 5, -8, false},
                      PlayCase{"ReverseFromTheLastPartOfTheHour", 3 * kPart + 2, -8, false},
                      PlayCase{"ExportFromTheFirstDrive", 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::recorder
