// Timeline spans of a recorded channel: motion and alarm runs, a gap without
// recording, analytics bits, a span across an hour boundary and a second
// track, read through the masks of a search.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "recorder/playback/TimelineSearcher.h"
#include "recorder/playback/TimelineSpans.h"
#include "tests/playback/TimelineFixture.h"

namespace orvale::recorder {
namespace {

using test::kDay1;
using test::kHour;

// Four runs go into hour kH and one into kH2. The motion run that ends at kH+3599 meets kH2's run
// at kH2+0, so with kH2 = kH+3600 they read as one span 3590..3604.
constexpr int64_t kH = kDay1 + 10 * kHour;  // first recorded hour
constexpr int64_t kH2 = kH + kHour;
// Every bit is set in all three masks, so every recorded second passes the filter.
constexpr timeline_filter_s kAll{0xFFFFFFFF, 0xFFFF, 0xFFFF};

// "flags0/flags1/flags2 start..end track [end]" with times as offsets from kH.
std::vector<std::vector<std::string>> Describe(
    const std::vector<std::vector<timeline_record_s>>& result) {
    // Builds one list of strings per track of the result. For example, flags0 0x6 from kH+10 to
    // kH+14, closed by an end row, on track 1, reads "6/0/0 10..14 t1 end". A span whose channelId
    // is not "cam1" gets " ?", so the comparison shows it.
    std::vector<std::vector<std::string>> out;
    for (const auto& track : result) {
        auto& lines = out.emplace_back();
        for (const auto& span : track) {
            // snprintf truncates at 128 bytes rather than writing past the buffer.
            char text[128];
            std::snprintf(text, sizeof(text), "%x/%x/%x %lld..%lld t%d%s%s", span.flags0,
                          span.flags1, span.flags2, static_cast<long long>(span.start - kH),
                          static_cast<long long>(span.end - kH), span.trackId,
                          span.closedByEnd ? " end" : "", span.channelId == "cam1" ? "" : " ?");
            lines.emplace_back(text);
        }
    }
    return out;
}

class TimelineSearcherTest : public test::TimelineFixture {
  protected:
    // Track 1: motion 0-9, motion+alarm 10-14, nothing 15-19, motion with
    // the passing analytics bit 20-24, motion 3590 to 3604 across the hour
    // boundary. Track 2: alarm 100-104.
    void SetUp() override {
        // Each RecordRuns call writes through one writer in the hour of its first run. That is why
        // kH2's seconds and track 2 need calls of their own. Seconds 15-19 are never written.
        TimelineFixture::SetUp();
        // The 0x24/0x1 run appears as "20/1/0" under an analytics-only filter, so the event word
        // of that span keeps only 0x20.
        RecordRuns({{kH, kH + 9, 0x4},
                    {kH + 10, kH + 14, 0x6},
                    {kH + 20, kH + 24, 0x24, 0x1},
                    {kH + 3590, kH + 3599, 0x4}});
        RecordRuns({{kH2, kH2 + 4, 0x4}});
        RecordRuns({{kH + 100, kH + 104, 0x2}}, 2);
    }

    std::shared_ptr<TimelineSearcher> MakeSearcher(common::AsioThreadPool* pool) {
        // Every search answers with sequence id 7. A null pool is passed where only GetTimeline is
        // used.
        return std::make_shared<TimelineSearcher>(7, TimelineSearcher::Channels{channel_}, pool);
    }
};

TEST_F(TimelineSearcherTest, SpansFollowTheMasks) {
    const struct {
        const char* name;
        int64_t start;
        int64_t end;
        timeline_filter_s filter;
        std::vector<std::vector<std::string>> expected;
    } cases[] = {
        {"every bit",
         kH,
         kH2 + kHour - 1,
         kAll,
         {{"4/0/0 0..10 t1", "6/0/0 10..14 t1 end", "24/1/0 20..24 t1 end",
           "4/0/0 3590..3604 t1 end"},
          {"2/0/0 100..104 t2 end"}}},
        {"motion only: the alarm change does not split",
         kH,
         kH2 + kHour - 1,
         {0x4, 0, 0},
         {{"4/0/0 0..14 t1 end", "4/0/0 20..24 t1 end", "4/0/0 3590..3604 t1 end"}}},
        {"alarm only",
         kH,
         kH2 + kHour - 1,
         {0x2, 0, 0},
         {{"2/0/0 10..14 t1 end"}, {"2/0/0 100..104 t2 end"}}},
        {"analytics only marks the event word",
         kH,
         kH2 + kHour - 1,
         {0, 0x1, 0},
         {{"20/1/0 20..24 t1 end"}}},
        {"nothing passes", kH, kH2 + kHour - 1, {0, 0, 0}, {}},
        {"a range ending inside its last hour",
         kH + 5,
         kH2 + 2,
         kAll,
         {{"4/0/0 5..10 t1", "6/0/0 10..14 t1 end", "24/1/0 20..24 t1 end", "4/0/0 3590..3602 t1"},
          {"2/0/0 100..104 t2 end"}}},
        {"a range ending where the recording of the last hour ends",
         kH + 3595,
         kH2 + 4,
         kAll,
         {{"4/0/0 3595..3604 t1"}}},
    };
    for (const auto& c : cases) {
        // A new searcher for each case, so no state carries between cases.
        SCOPED_TRACE(c.name);
        TimelineSearcher::Result result;
        EXPECT_TRUE(MakeSearcher(&pool_)->GetTimeline(c.start, c.end, c.filter, result));
        EXPECT_EQ(Describe(result), c.expected);
    }
}

TEST_F(TimelineSearcherTest, ASpanEndsWithTheLastHourThatHasAFile) {
    // Hour kH2 + 1 has no file: the span running to the end of kH2's
    // recording is closed there, not at the end of the range.
    RecordRuns({{kH2 + kHour - 5, kH2 + kHour - 1, 0x4}});
    TimelineSearcher::Result result;
    MakeSearcher(nullptr)->GetTimeline(kH2 + kHour - 10, kH2 + 3 * kHour, {0x4, 0, 0}, result);
    EXPECT_EQ(Describe(result),
              (std::vector<std::vector<std::string>>{{"4/0/0 7195..7199 t1 end"}}));
}

TEST_F(TimelineSearcherTest, AnHourWhoseDataFilesAreGoneShowsNoSeconds) {
    TimelineSearcher::Result before;
    MakeSearcher(nullptr)->GetTimeline(kH2, kH2 + 100, {0x4, 0, 0}, before);
    ASSERT_EQ(Describe(before),
              (std::vector<std::vector<std::string>>{{"4/0/0 3600..3604 t1 end"}}));
    // Removes only the .kvthdt data files of cam1's kH2 hour directory.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(drives_.at('D')->GetHourPath("cam1", kH2))) {
        if (entry.path().extension() == ".kvthdt") std::filesystem::remove(entry.path());
    }
    TimelineSearcher::Result after;
    MakeSearcher(nullptr)->GetTimeline(kH2, kH2 + 100, {0x4, 0, 0}, after);
    // The span 3600..3604 found before is gone. front() is only streamed when an expectation
    // fails, so it never touches an empty track.
    for (const auto& track : Describe(after)) EXPECT_TRUE(track.empty()) << track.front();
}

TEST_F(TimelineSearcherTest, SearchAnswersOnceWithTheSequenceIdAndRepeatsItself) {
    const auto searcher = MakeSearcher(&pool_);
    std::vector<std::vector<std::vector<std::string>>> answers;
    for (int i = 0; i < 2; ++i) {
        // A new promise each round: a promise can be set only once, and the callback of the first
        // search must not reach the second's.
        std::promise<std::pair<unsigned, TimelineSearcher::Result>> promise;
        auto answer = promise.get_future();
        EXPECT_TRUE(searcher->Search(kH, kH + 200, {0x2, 0, 0},
                                     [&promise](unsigned seq, TimelineSearcher::Result& result) {
                                         promise.set_value({seq, std::move(result)});
                                     }));
        // 30 s bounds the wait for the asynchronous answer on the pool.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto [seq, result] = answer.get();
        EXPECT_EQ(seq, 7u);
        answers.push_back(Describe(result));
    }
    // The second search starts from nothing: no span of the first comes back.
    const std::vector<std::vector<std::string>> expected{{"2/0/0 10..14 t1 end"},
                                                         {"2/0/0 100..104 t2 end"}};
    EXPECT_EQ(answers[0], expected);
    EXPECT_EQ(answers[1], expected);
}

TEST_F(TimelineSearcherTest, AChannelWithoutRecordingGivesNoVector) {
    // A channel on the same drive but named cam2, under which nothing was recorded. GetTimeline
    // still returns true, with an empty result instead of a track vector.
    auto empty = std::make_shared<Channel>("cam2", 0, true, &pool_, buffers_);
    empty->AddDrives({drives_.at('D')});
    TimelineSearcher searcher(1, {empty}, &pool_);
    TimelineSearcher::Result result;
    EXPECT_TRUE(searcher.GetTimeline(kH, kH2, kAll, result));
    EXPECT_TRUE(result.empty());
}

// The folding rule on rows that no single hour file gives: the same second
// in two files (two drives holding one hour).
TEST(TimelineSpansTest, AReopenedSpanForgetsHowItWasClosed) {
    auto row = [](int64_t t, uint32_t event, bool end = false) {
        timeline_flags_s flags;
        flags.time = t;
        flags.eventBits = event;
        flags.end = end;
        return flags;
    };
    TimelineSpans spans(1, "cam1");
    // Span 10.. opens with 0x4. The end row at 15 closes it as 10..14 by end.
    spans.Add(row(10, 0x4));
    spans.Add(row(15, 0, true));  // closes 10..14
    // Same flags at the same second reopen that span rather than starting a new one. It runs on
    // until 0x2 at 20 closes it by a flag change, so closedByEnd is false.
    spans.Add(row(15, 0x4));      // the other file goes on at 15
    spans.Add(row(20, 0x2));      // other flags begin at 20
    // Closes the open 0x2 span at 30, which gives two spans in all.
    spans.CloseOpenSpan(30, false);
    const auto& result = spans.Spans();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].start, 10);
    EXPECT_EQ(result[0].end, 20);
    EXPECT_FALSE(result[0].closedByEnd);
    EXPECT_EQ(result[1].start, 20);
    EXPECT_EQ(result[1].end, 30);
}

}  // namespace
}  // namespace orvale::recorder
