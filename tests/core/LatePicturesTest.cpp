// Pictures that come after their GOP's key frame with earlier or later times
// (B-frames, an open GOP's leading pictures, a GOP that runs into the next
// hour) and camera clocks that step back, recorded through MediaRecorder
// into data files small enough to roll over inside GOPs. A picture goes with
// the key frame it follows, whatever its own time says: every accepted
// picture is exported byte for byte with its own time, in the order pushed
// within its GOP, and the export ends whole; no data file is left that no
// index row names; the recorder reports no failure. A clock that steps back
// costs nothing: each second opens, and the recording plays both ways.
// Motion post-record on a B-frame stream keeps every second up to the end of
// the event plus the post-record time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "tests/core/LatePictures.h"
#include "tests/core/RecordingReadback.h"
#include "tests/support/CameraStream.h"
#include "tests/support/HourDatabase.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;

class LatePictures : public RecordingReadback {
  protected:
    // Records `pushed` into data files of `dataFileMiB`, stops, and reads
    // the drive without the engine.
    void Record(const std::vector<Pushed>& pushed, int32_t codec, int64_t dataFileMiB) {
        engine_->SetDataFileSize(dataFileMiB);
        engine_->Finalize(false);
        engine_->Initialize();
        recorder::IRecorder* recorder = StartRecorder(&statuses_);
        ASSERT_NE(recorder, nullptr);
        Push(*recorder, pushed, codec);
        recorder->StopRecording();
        for (const int32_t failure : kFailures) EXPECT_FALSE(statuses_.Heard(failure)) << failure;
        EXPECT_EQ(UnnamedDataFiles(DriveRoot('D')), std::vector<fs::path>{});
        ReadWithoutEngine();
        std::tie(first_, last_) = Range(pushed);
        channelNow_ = last_ + 60;
    }

    HeardStatuses statuses_;
    int64_t first_ = 0;
    int64_t last_ = 0;
};

struct LateCase {
    const char* name;
    const char* stream;
    int64_t startMs;
    int loops = 1;
    size_t minBytes = 0;
    std::vector<ClockStep> steps = {};
};

const LateCase kLateCases[] = {
    {"ClosedGop1sBFramesKeyFramesLateInTheSecond", "h264-closed-gop1s-b2", (kS + 10) * kMs + 900, 5,
     kPadded},
    {"OpenGop1200msBFrames", "h264-open-gop1.2s-b2", (kS + 10) * kMs + 600, 5, kPadded},
    {"H265OpenGop2sKeyFrames70msIntoTheSecond", "h265-open-gop2s-b4", (kS + 10) * kMs + 70, 5,
     kPadded},
    {"H265ClosedGop4sAcrossTheHour", "h265-closed-gop4s-b3", (kS + kHour - 21) * kMs + 300, 3,
     kPadded},
    // A GOP from HH:59:59.3 to 00:03.3 of the next hour.
    {"GopFromTheHoursLastSecondIntoTheNext", "h265-closed-gop4s-b3", (kS + kHour - 9) * kMs + 300,
     2, kPadded},
    {"OpenGop10sAcrossTheHour", "h264-open-gop10s-b3", (kS + kHour - 30) * kMs, 3, kPadded},
    // Clocks stepping back, each recorded second recorded once.
    {"ClockThirtySecondsBack",
     "h264-closed-gop1s-b2",
     (kS + 1200) * kMs,
     2,
     kPadded,
     {{12 * kMs, -30}}},
    {"ClockFifteenMinutesBackInsideTheHour",
     "h264-closed-gop1s-b2",
     (kS + 1800) * kMs,
     10,
     kPadded,
     {{60 * kMs, -900}}},
    {"ClockFiftyNineMinutesBackAtTheHoursEnd",
     "h264-closed-gop1s-b2",
     (kS + kHour - 30) * kMs,
     5,
     kPadded,
     {{30 * kMs, -3590}}},
    // 10:59:30-11:00:09, 10:00:10-29, 11:00:10-11:01:29.
    {"ClockAnHourBackInTheHoursFirstMinute",
     "h264-closed-gop1s-b2",
     (kS + kHour - 30) * kMs,
     12,
     0,
     {{40 * kMs, -3600}, {60 * kMs, -20}}},
};

class LatePicturesTest : public LatePictures, public ::testing::WithParamInterface<LateCase> {
  protected:
    void SetUp() override {
        LatePictures::SetUp();
        const LateCase& c = GetParam();
        const CameraStream stream = CameraStream::Load(ORVALE_STREAMS, c.stream);
        pushed_ = CameraPictures(stream, c.startMs, c.loops, c.minBytes, c.steps);
        Record(pushed_, stream.Hevc() ? 0x24 : 0x1B, 1);
    }

    std::vector<Pushed> pushed_;
};

TEST_P(LatePicturesTest, AnExportDeliversEveryPictureWithItsGopAndEndsWhole) {
    Delivered heard;
    ASSERT_TRUE(Export(heard, first_, last_));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    EXPECT_EQ(FirstDifference(InGopOrder(pushed_), heard.Frames()), "");
}

// Each GOP's key second opens: an export of that second alone delivers its
// GOP's pictures first.
TEST_P(LatePicturesTest, EveryKeyFramesSecondOpensOnItsGop) {
    const std::vector<DeliveredFrame> all = InGopOrder(pushed_);
    std::map<int64_t, size_t> gopStart;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].key) gopStart.emplace(all[i].time, i);
    }
    for (const auto& [second, at] : gopStart) {
        Delivered heard;
        ASSERT_TRUE(Export(heard, second, second)) << second;
        const std::vector<DeliveredFrame> got = heard.Frames();
        ASSERT_FALSE(got.empty()) << second;
        EXPECT_EQ(got.front().time, second);
        EXPECT_TRUE(got.front().key) << second;
        EXPECT_EQ(got.front().bytes, all[at].bytes) << second;
    }
}

TEST_P(LatePicturesTest, PlaybackBackwardsShowsEveryKeyFrame) {
    Delivered heard;
    Play(heard, last_, first_, -8);
    std::vector<DeliveredFrame> keys;
    for (const auto& f : heard.Frames()) {
        if (f.key) keys.push_back(f);
    }
    std::vector<DeliveredFrame> wanted;
    for (const auto& f : InGopOrder(pushed_)) {
        if (f.key) wanted.push_back(f);
    }
    std::reverse(wanted.begin(), wanted.end());
    EXPECT_EQ(FirstDifference(wanted, keys), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, LatePicturesTest, ::testing::ValuesIn(kLateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each second's B picture (at 600 ms) pushed right after the next second's
// key frame, 20 kB a picture into data files of 1 MiB, with a short pause a
// second: whichever second opens a new file, its late picture is exported.
TEST_F(LatePictures, TheLatePictureOfASecondThatOpensADataFileIsKept) {
    constexpr int kSeconds = 150;
    std::vector<Pushed> pushed;
    const auto picture = [&pushed](int64_t ms, bool key) {
        Pushed p;
        p.ms = kS * kMs + ms;
        p.key = key;
        p.bytes.assign(20'000, static_cast<uint8_t>(pushed.size()));
        std::snprintf(reinterpret_cast<char*>(p.bytes.data()), 24, "picture %zu", pushed.size());
        pushed.push_back(std::move(p));
    };
    for (int s = 0; s < kSeconds; ++s) {
        picture(s * kMs, true);
        if (s > 0) picture((s - 1) * kMs + 600, false);
        picture(s * kMs + 200, false);
        picture(s * kMs + 400, false);
    }
    engine_->SetDataFileSize(1);
    engine_->Finalize(false);
    engine_->Initialize();
    recorder::IRecorder* recorder = StartRecorder(&statuses_);
    ASSERT_NE(recorder, nullptr);
    for (size_t i = 0; i < pushed.size(); i += 4) {
        const size_t end = std::min(pushed.size(), i + 4);
        PushFrames(*recorder,
                   std::vector<Pushed>(pushed.begin() + static_cast<std::ptrdiff_t>(i),
                                       pushed.begin() + static_cast<std::ptrdiff_t>(end)),
                   0x1B);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (i % 100 == 96) recorder->WaitWriteBufferCount(1, 2000);
    }
    recorder->StopRecording();
    for (const int32_t failure : kFailures) EXPECT_FALSE(statuses_.Heard(failure)) << failure;
    EXPECT_EQ(UnnamedDataFiles(DriveRoot('D')), std::vector<fs::path>{});
    ReadWithoutEngine();
    channelNow_ = kS + kSeconds + 60;
    Delivered heard;
    ASSERT_TRUE(Export(heard, kS, kS + kSeconds - 1));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    EXPECT_EQ(FirstDifference(AsDelivered(pushed), heard.Frames()), "");
}

// --- a data file's name already taken ---

// The hour's last second recorded, then recorded again after the camera's
// clock stepped back: its first data file's name is taken, and the new one
// gets a free name of the hour. The later recording replaces the row.
TEST_F(LatePictures, ASecondRecordedAgainAtTheHoursEndGetsAFreeName) {
    const CameraStream stream = CameraStream::Load(ORVALE_STREAMS, "h264-closed-gop1s-b2");
    // 10:59:59-11:00:04, then back to 10:59:59-11:00:10.
    const std::vector<Pushed> pushed =
        CameraPictures(stream, (kS + kHour - 1) * kMs, 2, kPadded, {{6 * kMs, -6}});
    Record(pushed, 0x1B, 1);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
        const std::string name = entry.path().filename();
        if (entry.path().extension() == ".kvthdt" && name.rfind("2024121010", 0) == 0) {
            names.push_back(name);
        }
    }
    // The first recording's file of 10:59:59 went once the second one's row
    // replaced its only one.
    EXPECT_EQ(names, std::vector<std::string>{"20241210105958.kvthdt"});
    std::vector<Pushed> later;
    bool stepped = false;
    for (size_t i = 1; i < pushed.size(); ++i) {
        stepped = stepped || (pushed[i].key && pushed[i].Second() < pushed[i - 1].Second());
        if (stepped && pushed[i].Second() == kS + kHour - 1) later.push_back(pushed[i]);
    }
    Delivered heard;
    ASSERT_TRUE(Export(heard, kS + kHour - 1, kS + kHour - 1));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    EXPECT_EQ(FirstDifference(AsDelivered(later), heard.Frames()), "");
}

// --- the same stream recorded again and again ---

// Key frames 70 ms into the second, each GOP's leading pictures of the
// second before pushed after it: the same pictures every time.
class OpenGopAgainTest : public LatePictures, public ::testing::WithParamInterface<int> {};

TEST_P(OpenGopAgainTest, ExportsTheSamePicturesInTheOrderPushed) {
    const CameraStream stream = CameraStream::Load(ORVALE_STREAMS, "h265-open-gop2s-b4");
    const std::vector<Pushed> pushed = CameraPictures(stream, (kS + 38) * kMs + 70, 1, 0);
    Record(pushed, 0x24, 1);
    Delivered heard;
    ASSERT_TRUE(Export(heard, first_, last_));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    EXPECT_EQ(FirstDifference(AsDelivered(pushed), heard.Frames()), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, OpenGopAgainTest, ::testing::Range(0, 20));

// --- motion post-record on B-frame streams ---

struct PostRecordCase {
    const char* name;
    const char* stream;
    int phaseMs;  // of the key frames in their second
};

class PostRecordTest : public LatePictures, public ::testing::WithParamInterface<PostRecordCase> {};

// Motion from second 10 (once its key frame is pushed) to second 20 (before
// its first picture), 10 s of post-record, a motion-only schedule: every
// picture from the key frame of second 10 up to the first of second 30 is
// kept, in the order pushed, and nothing else. Pictures that come later with
// earlier times go with second 30.
TEST_P(PostRecordTest, KeepsEverySecondToTheEventsEndAndThePostRecord) {
    const CameraStream stream = CameraStream::Load(ORVALE_STREAMS, GetParam().stream);
    const std::vector<Pushed> pushed = CameraPictures(stream, kS * kMs + GetParam().phaseMs, 4, 0);
    std::string channel = "cam1";
    std::string schedule = "motion";
    recorder::IRecorder* recorder = engine_->CreateRecorder(channel, schedule, 0, false);
    ASSERT_NE(recorder, nullptr);
    recorder::media_schedule_s motionOnly;
    for (size_t at = 0; at + recorder::kScheduleSlots <= sizeof(motionOnly.table);
         at += recorder::kScheduleSlots) {
        motionOnly.table[at] = 1;
    }
    engine_->SetSchedule(schedule, motionOnly, {});
    recorder::event_duration_s durations;
    durations.slots[0] = {0, 0, 10};
    ASSERT_TRUE(recorder->SetEventRecordDuration(durations));
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    constexpr int32_t kMotion = 4;
    std::vector<Pushed> kept;
    bool open = false;
    int64_t newest = 0;
    for (size_t i = 0; i < pushed.size(); ++i) {
        const Pushed& p = pushed[i];
        // Second 20 begins with the first picture of its time.
        if (newest < kS + 20 && p.Second() >= kS + 20) {
            ASSERT_EQ(recorder->NotifyEventEnd(kMotion, 0), 0);
        }
        if (p.key && p.Second() == kS + 10) open = true;
        if (newest < kS + 30 && p.Second() >= kS + 30) open = false;
        newest = std::max(newest, p.Second());
        if (open) kept.push_back(p);
        const auto video = VideoHeader(p, 1, stream.Hevc() ? 0x24 : 0x1B);
        ASSERT_TRUE(recorder->PushVideoFrame(video, p.bytes.data(),
                                             static_cast<uint32_t>(p.bytes.size()), 0));
        if (p.key && p.Second() == kS + 10) {
            ASSERT_EQ(recorder->NotifyEvent(kMotion, 0, false), 0);
        }
        if (i % 50 == 49) recorder->WaitWriteBufferCount(1, 2000);
    }
    recorder->StopRecording();
    ReadWithoutEngine();
    channelNow_ = kS + 200;
    Delivered heard;
    ASSERT_TRUE(Export(heard, kS, kS + 40));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    EXPECT_EQ(FirstDifference(AsDelivered(kept), heard.Frames()), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, PostRecordTest,
                         ::testing::Values(PostRecordCase{"ClosedGopBFrames",
                                                          "h264-closed-gop1s-b2", 900},
                                           PostRecordCase{"H265OpenGop", "h265-open-gop2s-b4", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::test
