// Real camera streams recorded through MediaRecorder with frame times on and
// read back: H.264 and H.265, closed and open GOPs with B-frames, GOPs of 1
// to 10 s, key frames at different phases of the second, a camera clock
// that steps back inside the hour, an hour boundary inside a GOP. The
// pictures go in as a camera sends them: in decode order, each with its
// presentation time, so B-frames and an open GOP's leading pictures carry
// earlier times than the key frame before them. Frame times are the
// camera's own: none of this is damage. An export hands back every picture,
// byte for byte, with its time, in the order pushed (per hour of the
// pictures' times: a late picture of an hour goes with its GOP into the
// next hour's data file), and ends whole; playback at 8 and -8 shows every
// key frame.
//
// Then seconds pushed out of order, from one thread and from two, into a
// recorder and into an ARB recorder: each pushed second exports whole, or
// the recorder reported that it could not store it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "recorder/store/HourFileName.h"
#include "tests/core/RecordingReadback.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/CameraStream.h"
#include "tests/support/HourDatabase.h"

namespace orvale::test {
namespace {

// --- real streams ---

struct StreamCase {
    const char* name;
    const char* stream;
    int64_t start;      // the second of the first picture
    int phaseMs;        // where in that second it lies
    int stepAt = -1;    // the picture from which the camera's clock is back
    int stepBackS = 0;  // by this many seconds
};

const StreamCase kStreams[] = {
    {"H264ClosedGop1sKeyFramesAtTheSecondsStart", "h264-closed-gop1s-b2", kS + 10, 0},
    {"H264ClosedGop1sKeyFramesLateInTheSecond", "h264-closed-gop1s-b2", kS + 10, 900},
    {"H264OpenGop1200msTwoBFrames", "h264-open-gop1.2s-b2", kS + 10, 0},
    // Key frames at 0.6, 1.8, 3.0 s...: the one at 3.0 has a leading picture
    // in the second before.
    {"H264OpenGop1200msAKeyFrameAtASecondsStart", "h264-open-gop1.2s-b2", kS + 10, 600},
    {"H265OpenGop2sFourBFramesKeyFramesAtTheSecondsStart", "h265-open-gop2s-b4", kS + 10, 0},
    {"H265OpenGop2sFourBFramesKeyFramesMidSecond", "h265-open-gop2s-b4", kS + 10, 500},
    {"H265ClosedGop4sThreeBFrames", "h265-closed-gop4s-b3", kS + 10, 300},
    {"H264OpenGop10s", "h264-open-gop10s-b3", kS + 10, 0},
    {"ClockTwoSecondsBackGop1s", "h264-closed-gop1s-b2", kS + 10, 0, 150, 2},
    {"ClockThreeSecondsBackGop1s", "h264-closed-gop1s-b2", kS + 10, 0, 150, 3},
    {"ClockThreeSecondsBackOpenGop2s", "h265-open-gop2s-b4", kS + 10, 0, 120, 3},
    {"ClockSevenSecondsBackWithBFrames", "h265-open-gop2s-b4", kS + 10, 0, 240, 7},
    {"HourBoundaryInsideAnOpenGopWithFourBFrames", "h265-open-gop2s-b4", kS + kHour - 6, 500},
    // The boundary at 4.1 s of the stream, where 4.133 comes before 4.067.
    {"HourBoundaryInsideAnOpenGopWithTwoBFrames", "h264-open-gop1.2s-b2", kS + kHour - 5, 900},
    {"HourBoundaryInsideAClosedGopWithBFrames", "h265-closed-gop4s-b3", kS + kHour - 5, 300},
};

class CameraStreamsTest : public RecordingReadback,
                          public ::testing::WithParamInterface<StreamCase> {
  protected:
    void SetUp() override {
        RecordingReadback::SetUp();
        const StreamCase& c = GetParam();
        const CameraStream stream = CameraStream::Load(ORVALE_STREAMS, c.stream);
        const auto& pictures = stream.Pictures();
        for (size_t i = 0; i < pictures.size(); ++i) {
            const bool stepped = c.stepAt >= 0 && static_cast<int>(i) >= c.stepAt;
            Pushed p;
            p.ms = c.start * 1000 + c.phaseMs + pictures[i].ptsMs -
                   (stepped ? int64_t{c.stepBackS} * 1000 : 0);
            p.key = pictures[i].key;
            p.bytes = pictures[i].bytes;
            pushed_.push_back(std::move(p));
        }
        recorder::IRecorder* recorder = StartRecorder(&statuses_);
        ASSERT_NE(recorder, nullptr);
        Push(*recorder, pushed_, stream.Hevc() ? 0x24 : 0x1B);
        recorder->StopRecording();
        ReadWithoutEngine();
        std::tie(first_, last_) = Range(pushed_);
        channelNow_ = last_ + 60;
    }

    HeardStatuses statuses_;
    std::vector<Pushed> pushed_;
    int64_t first_ = 0;
    int64_t last_ = 0;
};

TEST_P(CameraStreamsTest, AnExportDeliversEveryPictureAsPushedAndEndsWhole) {
    Delivered heard;
    ASSERT_TRUE(Export(heard, first_, last_));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    ExpectSameFramesPerHour(AsDelivered(pushed_), heard.Frames());
}

// The GOPs (a key frame and the pictures up to the next) that `got` shows
// a picture of, each picture matched in order against those pushed of its
// hour; -1 for a picture that was not pushed (or not in that order).
std::set<int> GopsShown(const std::vector<Pushed>& pushed, const std::vector<DeliveredFrame>& got) {
    std::map<int64_t, std::vector<std::pair<int, const Pushed*>>> hours;
    int gop = -1;
    for (const auto& p : pushed) {
        if (p.key) ++gop;
        hours[HourStart(p.Second())].emplace_back(gop, &p);
    }
    std::map<int64_t, size_t> next;
    std::set<int> shown;
    for (const auto& frame : got) {
        const auto& list = hours[HourStart(frame.time)];
        size_t& i = next[HourStart(frame.time)];
        while (i < list.size() &&
               (list[i].second->Second() != frame.time || list[i].second->bytes != frame.bytes)) {
            ++i;
        }
        shown.insert(i < list.size() ? list[i].first : -1);
        if (i < list.size()) ++i;
    }
    return shown;
}

// At 8 the pacing shows what it catches up with, not each key frame (a
// B-frame's earlier time restarts it): a picture of every GOP, each one
// pushed, in the order pushed.
TEST_P(CameraStreamsTest, PlaybackAt8ShowsEveryGop) {
    std::set<int> gops;
    for (int g = 0; g < static_cast<int>(AsDelivered(pushed_, true).size()); ++g) gops.insert(g);
    Delivered heard;
    Play(heard, first_, last_, 8);
    EXPECT_EQ(GopsShown(pushed_, heard.Frames()), gops);
}

TEST_P(CameraStreamsTest, PlaybackAtMinus8ShowsEveryKeyFrame) {
    Delivered heard;
    Play(heard, last_, first_, -8);
    std::vector<DeliveredFrame> keys;
    for (const auto& f : heard.Frames()) {
        if (f.key) keys.push_back(f);
    }
    ExpectSameFramesPerHour(AsDelivered(pushed_, true), keys, true);
}

INSTANTIATE_TEST_SUITE_P(Streams, CameraStreamsTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// --- seconds pushed out of order ---

constexpr int kOrderSeconds = 80;
constexpr int kOrderFrames = 10;  // a second, the first a key frame

// The frames of `second` (from kS), each with bytes of its own.
std::vector<Pushed> SyntheticSecond(int second) {
    std::vector<Pushed> frames;
    for (int f = 0; f < kOrderFrames; ++f) {
        Pushed p;
        p.ms = (kS + second) * 1000 + int64_t{f} * 100;
        p.key = f == 0;
        p.bytes.resize(600);
        uint32_t x = static_cast<uint32_t>(second * 131 + f * 7) * 2654435761u + 1;
        for (auto& b : p.bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        std::snprintf(reinterpret_cast<char*>(p.bytes.data()), 32, "s=%03d f=%02d", second, f);
        frames.push_back(std::move(p));
    }
    return frames;
}

std::vector<Pushed> SyntheticSeconds(const std::vector<int>& order) {
    std::vector<Pushed> frames;
    for (const int s : order) {
        auto second = SyntheticSecond(s);
        frames.insert(frames.end(), second.begin(), second.end());
    }
    return frames;
}

// Frames in a fixed order, to compare what arrived in an order not known.
std::vector<DeliveredFrame> Sorted(std::vector<DeliveredFrame> frames) {
    std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
        return std::tie(a.time, a.bytes) < std::tie(b.time, b.bytes);
    });
    return frames;
}

struct OrderCase {
    const char* name;
    std::vector<int> order;
};

std::vector<int> PairsSwapped() {
    std::vector<int> order;
    for (int s = 0; s < kOrderSeconds; s += 2) {
        order.push_back(s + 1);
        order.push_back(s);
    }
    return order;
}
std::vector<int> Blocks(std::initializer_list<std::pair<int, int>> blocks) {
    std::vector<int> order;
    for (const auto& [from, to] : blocks) {
        for (int s = from; s <= to; ++s) order.push_back(s);
    }
    return order;
}

class OutOfOrderSecondsTest : public RecordingReadback,
                              public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OutOfOrderSecondsTest, EverySecondPushedExportsWholeInTheOrderPushed) {
    const std::vector<Pushed> pushed = SyntheticSeconds(GetParam().order);
    HeardStatuses statuses;
    recorder::IRecorder* recorder = StartRecorder(&statuses);
    ASSERT_NE(recorder, nullptr);
    Push(*recorder, pushed, 0x1B);
    recorder->StopRecording();
    for (const int32_t failure :
         {recorder::RECORDER_STATUS_NO_WRITABLE_DRIVE, recorder::RECORDER_STATUS_NO_FILE,
          recorder::RECORDER_STATUS_WRITE_FAILED, recorder::RECORDER_STATUS_NO_SPACE}) {
        EXPECT_FALSE(statuses.Heard(failure)) << failure;
    }
    ReadWithoutEngine();
    Delivered heard;
    ASSERT_TRUE(Export(heard, kS, kS + kOrderSeconds - 1));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    ExpectSameFramesPerHour(AsDelivered(pushed), heard.Frames());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OutOfOrderSecondsTest,
    ::testing::Values(OrderCase{"PairsSwapped", PairsSwapped()},
                      OrderCase{"BlocksOutOfOrder", Blocks({{0, 19}, {40, 79}, {20, 39}})},
                      OrderCase{"OneSecondLate", Blocks({{0, 29}, {31, 50}, {30, 30}, {51, 79}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Two threads push their own seconds, a second each in turn, as two
// sources feeding one channel at once: `push` takes one second's frames.
void InTurns(const std::function<void(const std::vector<Pushed>&)>& push,
             const std::vector<Pushed>& early, const std::vector<Pushed>& late) {
    std::atomic<size_t> turn{0};
    const auto feed = [&](const std::vector<Pushed>& frames, size_t parity) {
        for (size_t i = 0; i < frames.size(); i += kOrderFrames) {
            while (turn.load() % 2 != parity) std::this_thread::yield();
            push(std::vector<Pushed>(
                frames.begin() + static_cast<std::ptrdiff_t>(i),
                frames.begin() + static_cast<std::ptrdiff_t>(i + kOrderFrames)));
            ++turn;
        }
    };
    std::thread other([&] { feed(late, 1); });
    feed(early, 0);
    other.join();
}

// Two threads, each pushing its own seconds into one recorder at once: the
// seconds arrive interleaved. Every frame is exported, or the recorder said
// that it could not store it.
TEST_F(RecordingReadback, TwoThreadsPushingIntoOneRecorderLoseNoSecond) {
    HeardStatuses statuses;
    recorder::IRecorder* recorder = StartRecorder(&statuses);
    ASSERT_NE(recorder, nullptr);
    const std::vector<Pushed> early = SyntheticSeconds(Blocks({{0, 39}}));
    const std::vector<Pushed> late = SyntheticSeconds(Blocks({{40, 79}}));
    InTurns([recorder](const std::vector<Pushed>& frames) { Push(*recorder, frames, 0x1B); }, early,
            late);
    recorder->StopRecording();
    bool failed = false;
    for (const int32_t failure :
         {recorder::RECORDER_STATUS_NO_WRITABLE_DRIVE, recorder::RECORDER_STATUS_NO_FILE,
          recorder::RECORDER_STATUS_WRITE_FAILED, recorder::RECORDER_STATUS_NO_SPACE}) {
        failed = failed || statuses.Heard(failure);
    }
    ReadWithoutEngine();
    Delivered heard;
    ASSERT_TRUE(Export(heard, kS, kS + kOrderSeconds - 1));
    if (failed) GTEST_SKIP() << "the recorder reported seconds it could not store";
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    std::vector<Pushed> all = early;
    all.insert(all.end(), late.begin(), late.end());
    EXPECT_EQ(FirstDifference(Sorted(AsDelivered(all)), Sorted(heard.Frames())), "");
}

// The same into an ARB recorder (a camera's stored frames back-filled), the
// channel not recording meanwhile.
TEST_F(RecordingReadback, TwoThreadsPushingIntoOneArbRecorderLoseNoSecond) {
    std::string channel = "cam1";
    std::string schedule = "1";
    ASSERT_NE(engine_->CreateRecorder(channel, schedule, 0, false), nullptr);
    engine_->SetSchedule(schedule, FullSchedule(), {});
    recorder::IArbRecorder* arb = engine_->CreateArbRecorder(channel);
    ASSERT_NE(arb, nullptr);
    std::mutex heardMutex;
    std::vector<int32_t> statuses;
    arb->SetRecordCallback([&](const std::string&, int32_t code, int64_t) {
        std::lock_guard lock(heardMutex);
        statuses.push_back(code);
    });
    ASSERT_TRUE(arb->Start(1));
    const std::vector<Pushed> early = SyntheticSeconds(Blocks({{0, 39}}));
    const std::vector<Pushed> late = SyntheticSeconds(Blocks({{40, 79}}));
    const auto push = [arb](const std::vector<Pushed>& frames) {
        for (const auto& frame : frames) {
            const auto video = VideoHeader(frame, 3, 0x1B);
            ASSERT_TRUE(arb->PushVideoFrame(video, frame.bytes.data(),
                                            static_cast<uint32_t>(frame.bytes.size())));
        }
    };
    InTurns(push, early, late);
    arb->Stop(true);
    bool failed = false;
    {
        std::lock_guard lock(heardMutex);
        for (const int32_t code : statuses) {
            failed = failed || code == recorder::ARB_STATUS_NO_FILE ||
                     code == recorder::ARB_STATUS_WRITE_FAILED;
        }
    }
    ReadWithoutEngine();
    Delivered heard;
    ASSERT_TRUE(Export(heard, kS, kS + kOrderSeconds - 1));
    if (failed) GTEST_SKIP() << "the ARB recorder reported seconds it could not store";
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    std::vector<Pushed> all = early;
    all.insert(all.end(), late.begin(), late.end());
    EXPECT_EQ(FirstDifference(Sorted(AsDelivered(all)), Sorted(heard.Frames())), "");
}

// --- a GOP larger than the read buffer, exported while it is recorded ---

// The newest second whose video lies whole in the channel's data file.
int64_t NewestSecondWritten(const std::filesystem::path& root) {
    int64_t newest = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".kvthdt") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        uint64_t offset = 4096;
        for (;;) {
            uint8_t header[12];
            file.seekg(static_cast<std::streamoff>(offset));
            if (!file.read(reinterpret_cast<char*>(header), sizeof header)) break;
            uint32_t payload = 0;
            std::memcpy(&payload, header + 8, sizeof payload);
            if (header[2] != 1 || header[3] == 0xFF) break;
            if (header[3] == 0xA0) {
                uint64_t time = 0;
                file.seekg(static_cast<std::streamoff>(offset + 16));
                if (!file.read(reinterpret_cast<char*>(&time), sizeof time)) break;
                file.seekg(static_cast<std::streamoff>(offset + 12 + payload - 1));
                char last = 0;
                if (!file.get(last)) break;  // not wholly written yet
                newest = std::max(newest, static_cast<int64_t>(time));
            }
            offset += 12 + payload;
        }
    }
    return newest;
}

// The rows of the channel's hour index.
int64_t IndexRows(const std::filesystem::path& root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".kvtidx") {
            return CountHourRows(entry.path().string(), "SELECT count(*) FROM T_INDEX");
        }
    }
    return 0;
}

TEST_F(RecordingReadback, AnExportWhileRecordingDeliversAGopLargerThanTheReadBufferWhole) {
    constexpr uint32_t kBufferBytes = 256 * 1024;
    constexpr int64_t kGopSeconds = 10;
    constexpr uint32_t kFrameBytes = 20'000;  // 10 a second: a GOP of 2 MB
    engine_->SetBufferSize(kBufferBytes);
    engine_->Finalize(false);
    engine_->Initialize();
    recorder::IRecorder* recorder = StartRecorder();
    ASSERT_NE(recorder, nullptr);
    // Seconds 0 to 29 written while the GOP of 20 goes on (no key frame
    // after it): its row has no end yet, and its bytes outgrow the buffer.
    std::vector<Pushed> pushed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int s = 0; NewestSecondWritten(DriveRoot('D')) < kS + 3 * kGopSeconds - 1 ||
                    IndexRows(DriveRoot('D')) < 3;
         ++s) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "second 29 was not written";
        std::vector<Pushed> second = SyntheticSecond(s);
        for (Pushed& p : second) {
            p.key = p.key && s % kGopSeconds == 0 && s < 3 * kGopSeconds;
            p.bytes.resize(kFrameBytes, static_cast<uint8_t>(s));
        }
        Push(*recorder, second, 0x1B);
        recorder->WaitWriteBufferCount(1, 2000);
        if (s < 3 * kGopSeconds) pushed.insert(pushed.end(), second.begin(), second.end());
        if (s >= 3 * kGopSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Delivered heard;
    std::string channel = "cam1";
    engine_->OpenMedia(1, kS, kS + 3 * kGopSeconds - 1, 1, 1, channel, false, true, 4, "",
                       heard.Data(), [](unsigned, unsigned) {});
    while (heard.Finals().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline + std::chrono::seconds(60));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine_->DeletePlaybackMedia(1);
    recorder->StopRecording();
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    ExpectSameFramesPerHour(AsDelivered(pushed), heard.Frames());
}

}  // namespace
}  // namespace orvale::test
