// Callbacks of media on different threads calling each other's media through
// the engine: an export's callbacks run on a worker, a player's on the
// playback timer, and neither may hold a lock the other's call waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/core/PlaybackEngineFixture.h"

namespace orvale::recorder {
namespace {

using test::Heard;
using test::kPlayStart;

constexpr int64_t kS = kPlayStart;
constexpr int64_t kLast = kS + 29;

class PlaybackLockOrderTest : public test::PlaybackEngineFixture {
  protected:
    void SetUp() override {
        PlaybackEngineFixture::SetUp();
        Record("cam1", {{kS, kLast}});
    }

    // A deadlock cannot be undone: the run ends with the failure.
    void EndIfHung(bool done, const char* what) {
        if (done) return;
        std::fprintf(stderr, "Hung: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

// Medium 1 plays on the timer; medium 2 exports on a worker. The export's
// first frame waits for the player's callback to steer the export (its
// PlaybackMedia, as a host reaches it), then steers the player through the
// engine. Were a callback called under its medium's lock, or the tick to hold
// the container's lock around the player's callback, each would wait for
// the other for good.
TEST_F(PlaybackLockOrderTest, AnExportAndAPlayerSteerEachOtherFromTheirCallbacks) {
    std::atomic<bool> exportInside{false};
    std::atomic<bool> playerSteered{false};
    std::atomic<bool> exportSteered{false};
    std::atomic<int> exportEnd{-1};

    auto player = [&](const Heard& h) {
        if (h.kind != 1 || h.size == 0 || !exportInside || playerSteered) return;
        if (PlaybackMedia* other = engine_->GetPlaybackMedia(2)) {
            other->ControlMedia(9, PLAYBACK_CONTROL_PAUSE, 0, 1, test::kMainProfileType, {});
        }
        playerSteered = true;
    };
    auto exporter = [&](const Heard& h) {
        if (h.kind != 1) return;
        if (h.size == 0) {
            exportEnd = h.endMarker;
            return;
        }
        if (exportSteered) return;
        exportInside = true;
        for (int i = 0; i < 100 && !playerSteered; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        engine_->ControlMedia(8, PLAYBACK_CONTROL_PLAY, 1, 2, 0, 0, test::kMainProfileType, "", {});
        EXPECT_NE(engine_->GetPlaybackMedia(1), nullptr);
        exportSteered = true;
    };

    ASSERT_EQ(Open(1, "cam1", kS, kLast, "", false, false, player), MEDIA_ERROR_NONE);
    ASSERT_TRUE(sink_.WaitFor([&] { return sink_.SawVideo(1, kS); }));
    ASSERT_EQ(Open(2, "cam1", kS, kLast, "", false, true, exporter), MEDIA_ERROR_NONE);

    EndIfHung(sink_.WaitFor([&] { return exportEnd >= 0; }, std::chrono::seconds(20)),
              "the export's and the player's callbacks wait for each other");
    EXPECT_TRUE(playerSteered);
    EXPECT_TRUE(exportSteered);
    EXPECT_EQ(exportEnd, 3);
    EXPECT_EQ(sink_.Videos(2).size(), 30u * 25u);
    engine_->DeletePlaybackMedia(2);
    engine_->DeletePlaybackMedia(1);
}

}  // namespace
}  // namespace orvale::recorder
