// A host that remakes a channel's recorder at every camera reconnect and
// opens a medium per view, for months: what the deleted recorders and media
// leave behind does not grow with their number.
//
// The number of rounds is ORVALE_CHURN_ROUNDS (20000 run by hand; the
// default keeps the suite quick). After the first rounds, which take the
// caches and pools to their steady size, the resident size is read at even
// steps; what a round leaves is the median step's growth over its rounds.
// A pool or an allocator arena that grows once more later (by a few read
// buffers, when a deleted medium's read was still landing) moves one step,
// not the median; a leak moves every step. Under a sanitizer freed memory
// is held back on purpose, so the rounds are fewer there and only their
// answers count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/EngineOnFakeDrives.h"

namespace orvale::recorder {
namespace {

constexpr int64_t kStart = 1733824800;  // 2024-12-10 10:00:00 UTC
// Recordings spread over this many hours, so no hour folder fills with
// data files (a stop's close looks at its folder).
constexpr int64_t kHours = 200;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
constexpr int kDefaultRounds = 150;
#else
constexpr bool kSanitized = false;
constexpr int kDefaultRounds = 1000;
#endif
// The share of the rounds that warms up, and the steps the rest is read in.
constexpr int kWarmShare = 5;
constexpr int kSteps = 16;
// What a round may leave: the shells of the deleted objects (tens of bytes
// each) and the allocator's slack, far below a recorder's or a medium's
// buffers.
constexpr double kAllowedKiBPerRound = 8.0;

int Rounds() {
    if (const char* text = std::getenv("ORVALE_CHURN_ROUNDS")) {
        const int rounds = std::atoi(text);
        if (rounds > 0) return rounds;
    }
    return kDefaultRounds;
}

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

int64_t SecondOf(int round) {
    return kStart + (round % kHours) * 3600 + round / kHours;
}

class EngineChurnTest : public test::EngineOnFakeDrives {
  protected:
    // A recorder of the channel made, started, fed one second, stopped and
    // deleted; its pointer refuses afterwards.
    void RecordOnce(int round) {
        IRecorder* recorder = engine_->CreateRecorder(channel_, schedule_, 0, false);
        ASSERT_NE(recorder, nullptr) << "round " << round;
        engine_->SetSchedule(schedule_, test::FullSchedule(), {});
        recorder->SetUseFrameTime(true);
        ASSERT_TRUE(recorder->StartRecording()) << "round " << round;
        test::PushSecond(*recorder, SecondOf(round));
        recorder->StopRecording();
        engine_->DeleteRecorder(channel_);
        ASSERT_FALSE(recorder->StartRecording()) << "round " << round;
    }

    // A medium opened on a recorded second and deleted; its pointer refuses
    // afterwards.
    void PlayOnce(int round) {
        const auto mediaId = static_cast<unsigned>(round + 1);
        const int64_t at = SecondOf(0);
        ASSERT_EQ(engine_->OpenMedia(
                      mediaId, at, at, 1, mediaId, channel_, false, false, 4, "",
                      [](playback_media_header_s*, long, unsigned char*) -> long { return 0; },
                      [this](unsigned, unsigned) { ++answers_; }),
                  MEDIA_ERROR_NONE)
            << "round " << round;
        PlaybackMedia* medium = engine_->GetPlaybackMedia(mediaId);
        ASSERT_NE(medium, nullptr) << "round " << round;
        engine_->DeletePlaybackMedia(mediaId);
        ASSERT_FALSE(medium->ControlMedia(1, PLAYBACK_CONTROL_PLAY, at, 1, 4, nullptr))
            << "round " << round;
    }

    std::string channel_ = "cam1";
    std::string schedule_ = "1";
    std::atomic<int> answers_{0};
};

TEST_F(EngineChurnTest, DeletedRecordersAndMediaLeaveNoMemoryThatGrowsWithTheirNumber) {
    const int rounds = Rounds();
    const int warm = rounds / kWarmShare;
    const int step = std::max(1, (rounds - warm) / kSteps);
    std::vector<double> readings;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(RecordOnce(round));
        ASSERT_NO_FATAL_FAILURE(PlayOnce(round));
        if (round + 1 >= warm && (round + 1 - warm) % step == 0) readings.push_back(ResidentMiB());
    }
    ASSERT_GE(readings.size(), 3U);
    std::vector<double> growth;
    for (size_t i = 1; i < readings.size(); ++i) growth.push_back(readings[i] - readings[i - 1]);
    const auto median = growth.begin() + static_cast<std::ptrdiff_t>(growth.size() / 2);
    std::nth_element(growth.begin(), median, growth.end());
    const double perRoundKiB = *median * 1024.0 / step;
    std::printf(
        "churn: %d rounds; resident %.1f MiB after %d, %.1f MiB after %d; median step "
        "+%.2f KiB a round over %zu steps of %d\n",
        rounds, readings.front(), warm, readings.back(), rounds, perRoundKiB, readings.size() - 1,
        step);
    if (kSanitized) return;
    EXPECT_LE(perRoundKiB, kAllowedKiBPerRound)
        << "resident MiB every " << step << " rounds from round " << warm << ": "
        << testing::PrintToString(readings);
}

}  // namespace
}  // namespace orvale::recorder
