// A host that remakes a channel's recorder at every camera reconnect and
// opens a medium per view, for months: what the deleted recorders and media
// leave behind does not grow with their number.
//
// The number of rounds is ORVALE_CHURN_ROUNDS (20000 run by hand; the
// default keeps the suite quick). The resident size after the run is
// compared with the one after the first rounds, which take the caches and
// pools to their steady size. Under a sanitizer freed memory is held back
// on purpose, so the rounds are fewer there and only their answers count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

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
// Rounds after which the resident size is taken as the baseline.
constexpr int kWarmRounds = 1000;
// What the run may add to it: the shells of the deleted objects (tens of
// bytes each) and the allocator's slack.
constexpr double kAllowedGrowthMiB = 4.0;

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
    const int warm = std::min(kWarmRounds, rounds / 2);
    double warmMiB = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(RecordOnce(round));
        ASSERT_NO_FATAL_FAILURE(PlayOnce(round));
        if (round + 1 == warm) warmMiB = ResidentMiB();
    }
    const double endMiB = ResidentMiB();
    std::printf("churn: %d rounds; resident %.1f MiB after %d, %.1f MiB after %d (+%.2f MiB)\n",
                rounds, warmMiB, warm, endMiB, rounds, endMiB - warmMiB);
    if (kSanitized) return;
    EXPECT_LE(endMiB - warmMiB, kAllowedGrowthMiB)
        << "after " << warm << " rounds: " << warmMiB << " MiB; after " << rounds << ": " << endMiB
        << " MiB";
}

}  // namespace
}  // namespace orvale::recorder
