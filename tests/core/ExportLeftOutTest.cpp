// An export tells whether it is whole by the seconds recorded, not by the
// seconds it found on its way: seconds of its range indexed only after it
// had passed their time (a recorder's seconds written at its stop or delete
// while the export read on) make it end with marker 4; an export opened
// after that shows them all and ends with 3.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "tests/core/PlaybackEngineFixture.h"

namespace orvale::recorder {
namespace {

using test::Heard;
using test::kPlayStart;

constexpr int64_t kS = kPlayStart;
constexpr int64_t kLast = kS + 29;

class ExportLeftOutTest : public test::PlaybackEngineFixture {
  protected:
    // Exports [kS, kLast] of cam1; `hook` hears each of its calls.
    int Export(uint32_t id, test::Sink& sink, test::Sink::Hook hook = {}) {
        EXPECT_EQ(Open(id, "cam1", kS, kLast, "", false, true, std::move(hook), &sink),
                  MEDIA_ERROR_NONE);
        int marker = -1;
        EXPECT_TRUE(sink.WaitFor([&] {
            for (const Heard& h : sink.All()) {
                if (h.mediaId == id && h.kind == 1 && h.size == 0) marker = h.endMarker;
            }
            return marker >= 0;
        }));
        engine_->DeletePlaybackMedia(id);
        return marker;
    }
    static std::set<int64_t> Seconds(const std::vector<Heard>& videos) {
        std::set<int64_t> seconds;
        for (const Heard& h : videos) seconds.insert(h.time);
        return seconds;
    }
};

TEST_F(ExportLeftOutTest, SecondsRecordedBehindARunningExportMakeItIncomplete) {
    Record("cam1", {{kS, kS + 9}, {kS + 20, kLast}});
    std::atomic<bool> reached{false};
    std::atomic<bool> recorded{false};
    test::Sink first;
    std::thread recording([&] {
        for (int i = 0; i < 3000 && !reached; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The gap behind the export is recorded now, by a recorder of its own.
        Record("cam1", {{kS + 10, kS + 19}});
        recorded = true;
    });
    const int marker = Export(1, first, [&](const Heard& h) {
        if (h.kind != 1 || h.size == 0 || h.time != kS + 25 || reached) return;
        reached = true;
        for (int i = 0; i < 3000 && !recorded; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    recording.join();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(Seconds(first.Videos(1)).count(kS + 10), 0u) << "the export went back";
    EXPECT_EQ(marker, 4) << "an export that left out recorded seconds called itself whole";

    test::Sink second;
    EXPECT_EQ(Export(2, second), 3);
    EXPECT_EQ(Seconds(second.Videos(2)).size(), 30u);
}

}  // namespace
}  // namespace orvale::recorder
