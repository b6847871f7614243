// Live playback as a recorder host runs it: channel cam1 records at camera
// pace onto drive D (D and E allocated, frame times from the wall clock)
// while an operator plays it at speed 1 a few seconds behind now, with the
// end far ahead. The medium must go on when the recording moves to another
// drive, survive that move, and open at the live edge. The recorder writes
// at a shorter interval than its own (set for the test): every wait below
// follows from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recorder/recording/WritePacer.h"
#include "recorder/store/HourFileName.h"
#include "tests/core/LiveCamera.h"
#include "tests/core/PlaybackEngineFixture.h"
#include "tests/support/IndexedSeconds.h"

namespace orvale::recorder {
namespace {

using test::LiveCamera;
using test::WallSeconds;

using Frame = LiveCamera::Frame;

constexpr uint32_t kMedium = 1;
constexpr int64_t kFarAhead = 3600;
// The seconds after which the recorder's first write comes.
int64_t FirstWriteSeconds() {
    return WritePacer::EarlySeconds();
}

// What a live medium delivered: the stamps of its video frames, and how many
// of them did not come back as the camera sent them.
class Delivered {
  public:
    OpenMediaCallback Wrap(OpenMediaCallback inner) {
        return [this, inner = std::move(inner)](playback_media_header_s* header, long size,
                                                unsigned char* data) {
            if (header->kind == 1 && size > 0) {
                const auto expected = test::LiveFrameBytes(header->value);
                const bool same = static_cast<size_t>(size) == expected.size() &&
                                  std::equal(expected.begin(), expected.end(), data);
                std::lock_guard lock(mutex_);
                frames_.insert(Frame{header->video.time, header->value});
                stamps_.push_back(header->value);
                if (!same) ++different_;
            }
            return inner(header, size, data);
        };
    }
    bool Has(const Frame& frame) {
        std::lock_guard lock(mutex_);
        return frames_.count(frame) != 0;
    }
    std::set<Frame> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    int Different() {
        std::lock_guard lock(mutex_);
        return different_;
    }
    // The stamps of the video frames in the order delivered, repeats kept.
    std::vector<uint32_t> Stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

  private:
    std::mutex mutex_;
    std::set<Frame> frames_;
    std::vector<uint32_t> stamps_;
    int different_ = 0;
};

// The seconds of `sent` that are missing from `got`, for the failure text.
std::string Missing(const std::set<Frame>& sent, const std::set<Frame>& got) {
    std::set<int64_t> seconds;
    size_t frames = 0;
    for (const Frame& frame : sent) {
        if (got.count(frame) == 0) {
            seconds.insert(frame.first);
            ++frames;
        }
    }
    std::string text = std::to_string(frames) + " frames of the seconds:";
    for (const int64_t second : seconds) text += " " + std::to_string(second);
    return text;
}

class LivePlaybackTest : public test::PlaybackEngineFixture {
  protected:
    void SetUp() override {
        boost::log::core::get();
        WritePacer::SetInterval(static_cast<uint32_t>(WriteInterval()));
        AddDrives({'D', 'E'});
        StartEngine();
        std::string schedule = "1";
        recorder_ = engine_->CreateRecorder(channel_, schedule, 0, false);
        ASSERT_NE(recorder_, nullptr);
        engine_->SetSchedule(schedule, test::FullSchedule(), {});
        ASSERT_TRUE(engine_->SetRecordDrives(channel_, "D"));
        recorder_->SetUseFrameTime(true);
        ASSERT_TRUE(recorder_->StartRecording());
        camera_ = std::make_unique<LiveCamera>(*recorder_);
    }
    void TearDown() override {
        camera_.reset();
        test::PlaybackEngineFixture::TearDown();
        WritePacer::SetInterval(WritePacer::kDefaultInterval);
    }

    // The recorder's write interval in the test: as short as its waits allow.
    virtual int64_t WriteInterval() const { return 3; }

    // Stops the camera, and the recorder, which writes what it holds.
    void StopCamera() {
        camera_->Stop();
        recorder_->StopRecording();
    }

    // Opens the live medium at `start`; true once answered 0.
    bool OpenLive(int64_t start) {
        const auto error = engine_->OpenMedia(kMedium, start, start + kFarAhead, 1, kMedium,
                                              channel_, false, false, test::kMainProfileType, "",
                                              delivered_.Wrap(sink_.Data()), sink_.OpenAnswer());
        EXPECT_EQ(error, MEDIA_ERROR_NONE);
        EXPECT_TRUE(sink_.WaitFor([this] { return !sink_.Opens().empty(); }));
        const auto opens = sink_.Opens();
        return !opens.empty() && opens.front().result == MEDIA_ERROR_NONE;
    }

    // Whether the index of `second`'s hour on D holds it.
    bool IndexedOnD(int64_t second) const {
        const std::string name = HourFileName(second, ".kvtidx");
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator
                 it(DriveRoot('D') / "KVTRecordData" / channel_, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->path().filename() != name) continue;
            const std::vector<int64_t> seconds = test::IndexedSeconds(it->path());
            return std::find(seconds.begin(), seconds.end(), second) != seconds.end();
        }
        return false;
    }

    // Waits for the camera's first seconds to be indexed (they are written
    // once half an interval of them is complete), then plays live from the first of them; its
    // time once its video came, 0 when a step failed.
    int64_t WatchFromTheFirstSecond() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int64_t first = 0;
        while (first == 0 || !IndexedOnD(first)) {
            if (std::chrono::steady_clock::now() > deadline) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            first = camera_->First();
        }
        if (!OpenLive(first)) return 0;
        return sink_.WaitFor([&] { return sink_.SawVideo(kMedium, first); }) ? first : 0;
    }

    // True once every frame the camera sent in the seconds [from, to] was
    // delivered.
    bool WaitForAllIn(int64_t from, int64_t to, std::chrono::seconds patience) {
        return sink_.WaitFor(
            [&] {
                for (const Frame& frame : SentIn(from, to)) {
                    if (!delivered_.Has(frame)) return false;
                }
                return true;
            },
            patience);
    }

    // True once the medium delivered nothing for two seconds: at speed 1 it
    // waits at the end of what is indexed.
    bool WaitForStall(std::chrono::seconds patience) {
        size_t count = 0;
        auto since = std::chrono::steady_clock::now();
        return sink_.WaitFor(
            [&] {
                const size_t now = sink_.Count();
                if (now != count) {
                    count = now;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since > std::chrono::seconds(2);
            },
            patience);
    }

    std::set<Frame> SentIn(int64_t from, int64_t to) {
        std::set<Frame> sent;
        for (const Frame& frame : camera_->Frames()) {
            if (frame.first >= from && frame.first <= to) sent.insert(frame);
        }
        return sent;
    }

    std::string channel_ = "cam1";
    IRecorder* recorder_ = nullptr;
    std::unique_ptr<LiveCamera> camera_;
    Delivered delivered_;
};

struct MoveCase {
    const char* name;
    bool releaseOldDrive;
};

class LiveDriveMoveTest : public LivePlaybackTest, public ::testing::WithParamInterface<MoveCase> {
  protected:
    // Room for a stall two seconds after a write and two before the next.
    int64_t WriteInterval() const override { return 4; }
};

// The recording moves from D to E while the medium plays it a few seconds
// behind. The camera stalls over the move, so that the seconds it sent since
// the last write reach E only with the recorder's stop, after the medium has
// played all of D: it must wait for them, and every frame, of D and of E,
// comes back byte for byte.
TEST_P(LiveDriveMoveTest, GoesOnWithTheSecondsOfTheNewDrive) {
    const int64_t first = WatchFromTheFirstSecond();
    ASSERT_NE(first, 0);
    // Writes come at each whole interval: a stall a few seconds after one
    // (and well before the next) leaves whole seconds unwritten.
    const int64_t interval = WriteInterval();
    while (WallSeconds() % interval < 2 || WallSeconds() % interval > interval - 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    camera_->Stop();

    ASSERT_TRUE(engine_->SetRecordDrives(channel_, "E"));
    if (GetParam().releaseOldDrive) {
        std::string d = "D";
        ASSERT_TRUE(engine_->SetMediaDrive(d, MEDIA_DRIVE_STATUS_RELEASE));
    }
    ASSERT_TRUE(WaitForStall(std::chrono::seconds(15)));
    const auto onE = DriveRoot('E') / "KVTRecordData" / channel_;
    ASSERT_FALSE(std::filesystem::exists(onE)) << "E was written before the medium got there";
    recorder_->StopRecording();
    ASSERT_TRUE(camera_->AllTaken());
    ASSERT_TRUE(std::filesystem::exists(onE)) << "nothing was recorded on E";

    const int64_t last = camera_->Last();
    EXPECT_TRUE(WaitForAllIn(first, last, std::chrono::seconds(10)))
        << "not delivered: " << Missing(SentIn(first, last), delivered_.Frames());
    EXPECT_EQ(delivered_.Different(), 0);
}

INSTANTIATE_TEST_SUITE_P(Moves, LiveDriveMoveTest,
                         ::testing::Values(MoveCase{"RecordDrivesOnly", false},
                                           MoveCase{"AndOldDriveReleased", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recording moves between D and E again and again, each drive released
// when left and allocated again before it is taken back, while the medium
// plays a few seconds behind: the data files of one hour lie on both drives
// in turn, and every frame the camera sent comes back once, in order, byte
// for byte.
TEST_F(LivePlaybackTest, SurvivesRepeatedDriveMoves) {
    const int64_t first = WatchFromTheFirstSecond();
    ASSERT_NE(first, 0);
    std::string from = "D";
    std::string to = "E";
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(engine_->SetMediaDrive(to, MEDIA_DRIVE_STATUS_ALLOCATE));
        ASSERT_TRUE(engine_->SetRecordDrives(channel_, to));
        ASSERT_TRUE(engine_->SetMediaDrive(from, MEDIA_DRIVE_STATUS_RELEASE));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 50 : 600));
        std::swap(from, to);
    }
    StopCamera();
    ASSERT_TRUE(camera_->AllTaken());
    // Playing goes on (or waits) after the moves, until the medium has
    // caught up with the end of the recording.
    const int64_t last = camera_->Last();
    EXPECT_TRUE(WaitForAllIn(first, last, std::chrono::seconds(30)))
        << "not delivered: " << Missing(SentIn(first, last), delivered_.Frames());
    ASSERT_TRUE(WaitForStall(std::chrono::seconds(15)));
    std::vector<uint32_t> sent;
    for (const Frame& frame : SentIn(first, last)) sent.push_back(frame.second);
    EXPECT_EQ(delivered_.Stamps(), sent);
    EXPECT_EQ(delivered_.Different(), 0);
}

struct EdgeCase {
    const char* name;
    int64_t back;  // seconds before now; negative: ahead of now
    bool plays;
};

class LiveEdgeOpenTest : public LivePlaybackTest, public ::testing::WithParamInterface<EdgeCase> {
  protected:
    // Room for an open `back` seconds back within the interval of its second,
    // a second after the write that began that interval.
    int64_t WriteInterval() const override {
        return std::max<int64_t>(LivePlaybackTest::WriteInterval(), GetParam().back + 2);
    }
};

// An open at a second the channel is recording but has not indexed yet is
// answered 0 and plays from that second once it is indexed; a second that
// is not recorded yet is refused.
TEST_P(LiveEdgeOpenTest, PlaysFromTheSecondOnceIndexed) {
    // The first seconds are written (and indexed) once half an interval of
    // them is complete, the next at each whole interval: the open comes once
    // the first were and before the write that holds its own second.
    const int64_t back = std::max<int64_t>(GetParam().back, 0);
    const int64_t interval = WriteInterval();
    ASSERT_LT(back, interval - 1);
    for (;;) {
        const int64_t now = WallSeconds();
        const int64_t first = camera_->First();
        if (first != 0 && now >= first + FirstWriteSeconds() + 1 + back && now % interval > back) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int64_t at = WallSeconds() - GetParam().back;
    ASSERT_EQ(OpenLive(at), GetParam().plays);
    if (!GetParam().plays) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(sink_.Count(), 0U);
        return;
    }
    // The next write comes within an interval.
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.Videos(kMedium).empty(); },
                              std::chrono::seconds(interval + 3)));
    const auto videos = sink_.Videos(kMedium);
    EXPECT_EQ(videos.front().time, at);
    EXPECT_TRUE(videos.front().key);
    // The second after it may be the first of the next write.
    EXPECT_TRUE(WaitForAllIn(at, at, std::chrono::seconds(3)))
        << "not delivered: " << Missing(SentIn(at, at), delivered_.Frames());
    EXPECT_EQ(delivered_.Different(), 0);
}

INSTANTIATE_TEST_SUITE_P(Opens, LiveEdgeOpenTest,
                         ::testing::Values(EdgeCase{"OneSecondBack", 1, true},
                                           EdgeCase{"ThreeSecondsBack", 3, true},
                                           EdgeCase{"HalfAMinuteAhead", -30, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::recorder
