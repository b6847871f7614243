// Exports of the oldest hours and ARB back-fills into the oldest hour race
// overwrite, on a small tmpfs of the test's own that one channel records
// into faster than real time: an hour an open export covers, and one an ARB
// recorder writes into, stays until the export ends or the ARB recorder
// stops. So every second an export covered when it opened is delivered, and
// no ARB second reported stored is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "recorder/store/IndexFile.h"
#include "tests/core/PlaybackEngineFixture.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/EngineOnSmallDrive.h"
#include "tests/support/IndexedSeconds.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kFirstHour = 1733824800;  // 2024-12-10 10:00:00 UTC
constexpr int64_t kLiveSeconds = 20;        // recorded of every hour, about 1 MB
constexpr int64_t kArbFrom = 1000;          // the gap back-filled, into the oldest hour
constexpr int64_t kArbSeconds = 40;         // about 5 MB: more than one 4 MiB data file
constexpr uint32_t kArbFrameSize = 60000;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 30;
#else
constexpr int kRounds = 200;
#endif

class OverwriteInUseTest : public test::EngineOnSmallDrive<::testing::Test> {
  protected:
    OverwriteInUseTest() : EngineOnSmallDrive(40, 4, 4) {}

    fs::path HourFolder(int64_t hour) const {
        const std::time_t t = hour;
        std::tm utc{};
        gmtime_r(&t, &utc);
        char part[32];
        std::snprintf(part, sizeof part, "%d/%02d/%02d/%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour);
        return mount_ / "KVTRecordData" / "cam1" / part;
    }
    std::vector<int64_t> Indexed(int64_t hour) const {
        return test::IndexedSeconds(HourFolder(hour) / "0001" / IndexFile::MakeFileName(hour));
    }
    // The oldest hour on the drive, 0 when none.
    int64_t OldestHour(int64_t newest) const {
        for (int64_t hour = kFirstHour; hour <= newest; hour += 3600) {
            std::error_code error;
            if (fs::exists(HourFolder(hour), error)) return hour;
        }
        return 0;
    }

    // Records kLiveSeconds of every hour, one hour after the other, until told.
    void RecordLive(IRecorder& recorder) {
        for (int64_t hour = kFirstHour; !stop_; hour += 3600) {
            liveHour_ = hour;
            for (int64_t t = hour; t < hour + kLiveSeconds; ++t) {
                test::PushSecond(recorder, t);
                recorder.WaitWriteBufferCount(1, 2000);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int64_t> liveHour_{0};
};

TEST_F(OverwriteInUseTest, ExportedAndBackFilledHoursStayWhileInUse) {
    std::string id = "cam1";
    std::string schedule = "1";
    IRecorder* recorder = engine_->CreateRecorder(id, schedule, 0, false);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(engine_->SetSchedule(schedule, test::FullSchedule(), {}));
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    IArbRecorder* arb = engine_->CreateArbRecorder(id);
    ASSERT_NE(arb, nullptr);
    std::mutex heardMutex;
    std::vector<int32_t> heard;
    arb->SetRecordCallback([&](const std::string&, int32_t code, int64_t) {
        std::lock_guard lock(heardMutex);
        heard.push_back(code);
    });
    std::thread live([&] { RecordLive(*recorder); });
    // However the rounds end, the recording stops first.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joined{stop_, live};

    int exported = 0;
    int backFilled = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        // Some hours behind the one recorded, so that overwrite has taken
        // the oldest by now and then.
        const int64_t newest = liveHour_.load() - 2 * 3600;
        const int64_t oldest = OldestHour(newest);
        if (oldest == 0 || oldest + 3600 > newest) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the recording stalled";
            --round;
            std::this_thread::yield();
            continue;
        }
        SCOPED_TRACE(oldest);

        // The export of the two oldest hours, and what they held at its open.
        const auto mediaId = static_cast<unsigned>(round + 1);
        test::Sink sink;
        // Which of the two hour folders stand when the export ends.
        std::mutex endMutex;
        std::vector<bool> atEnd(2, true);
        const auto onEnd = [&](const test::Heard& h) {
            if (h.kind != 1 || h.size != 0) return;
            std::lock_guard lock(endMutex);
            for (int i = 0; i < 2; ++i) {
                std::error_code error;
                atEnd[i] = fs::exists(HourFolder(oldest + i * 3600), error);
            }
        };
        ASSERT_EQ(
            engine_->OpenMedia(mediaId, oldest, oldest + 7199, 1, mediaId, id, false, true,
                               test::kMainProfileType, "", sink.Data(onEnd), sink.OpenAnswer()),
            MEDIA_ERROR_NONE);
        // However the round ends, no callback reaches its sink afterwards.
        struct Deleted {
            MediaRecorder& engine;
            unsigned mediaId;
            ~Deleted() { engine.DeletePlaybackMedia(mediaId); }
        } deleted{*engine_, mediaId};
        // What the open holds once it is answered (an overwrite step under
        // way at the open has ended by then): the folders standing, and
        // their seconds.
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.Opens().empty(); }));
        std::vector<bool> present(2, false);
        for (int i = 0; i < 2; ++i) {
            std::error_code error;
            present[i] = fs::exists(HourFolder(oldest + i * 3600), error);
        }
        std::set<int64_t> covered;
        for (const int64_t hour : {oldest, oldest + 3600}) {
            for (const int64_t t : Indexed(hour)) covered.insert(t);
        }

        // A paused medium keeps the oldest hour until the back-fill is
        // judged: the export may end first, and the recording then deletes
        // the oldest hour as soon as it needs room.
        const unsigned holdId = mediaId + kRounds;
        test::Sink holdSink;
        ASSERT_EQ(
            engine_->OpenMedia(holdId, oldest, oldest + 3599, 1, holdId, id, true, false,
                               test::kMainProfileType, "", holdSink.Data(), holdSink.OpenAnswer()),
            MEDIA_ERROR_NONE);
        struct Held {
            MediaRecorder& engine;
            unsigned mediaId;
            ~Held() { engine.DeletePlaybackMedia(mediaId); }
        } held{*engine_, holdId};
        ASSERT_TRUE(holdSink.WaitFor([&] { return !holdSink.Opens().empty(); }));

        // Meanwhile a back-fill of a gap of the oldest hour.
        {
            std::lock_guard lock(heardMutex);
            heard.clear();
        }
        ASSERT_TRUE(arb->Start(1));
        test::PushArbSeconds(*arb, oldest + kArbFrom, oldest + kArbFrom + kArbSeconds - 1,
                             kArbFrameSize);
        arb->Stop(true);
        bool failed = false;
        {
            std::lock_guard lock(heardMutex);
            failed = std::count(heard.begin(), heard.end(), ARB_STATUS_NO_FILE) +
                         std::count(heard.begin(), heard.end(), ARB_STATUS_WRITE_FAILED) >
                     0;
        }
        // The hold took the hour only if it stood at its open: only what is
        // read while its index stands is judged (a removal takes the files,
        // then the folder).
        const std::vector<int64_t> stored = Indexed(oldest);
        std::error_code error;
        const fs::path index = HourFolder(oldest) / "0001" / IndexFile::MakeFileName(oldest);
        if (!failed && fs::exists(index, error)) {
            ++backFilled;
            for (int64_t t = oldest + kArbFrom; t < oldest + kArbFrom + kArbSeconds; ++t) {
                EXPECT_NE(std::find(stored.begin(), stored.end(), t), stored.end())
                    << "ARB second " << t - oldest << " reported stored is missing";
            }
        }

        ASSERT_TRUE(sink.WaitFor([&] {
            const auto all = sink.All();
            return std::any_of(all.begin(), all.end(),
                               [](const test::Heard& h) { return h.kind == 1 && h.size == 0; });
        }));
        {
            std::lock_guard lock(endMutex);
            for (int i = 0; i < 2; ++i) {
                EXPECT_TRUE(!present[i] || atEnd[i])
                    << "hour " << i << " of the export went while it was open";
            }
        }
        std::set<int64_t> delivered;
        for (const auto& video : sink.Videos(mediaId)) {
            if (video.key) delivered.insert(video.time);
        }
        EXPECT_TRUE(
            std::includes(delivered.begin(), delivered.end(), covered.begin(), covered.end()))
            << delivered.size() << " of " << covered.size() << " seconds delivered";
        ++exported;
    }
    // Nothing holds an hour any more: the recording going on takes the
    // first hour soon. (Under a sanitizer the rounds may all have ended
    // while it was still held.)
    const auto overwritten = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(HourFolder(kFirstHour)) && std::chrono::steady_clock::now() < overwritten) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop_ = true;
    live.join();
    recorder->StopRecording();
    engine_->DeleteArbRecorder(id);
    engine_->DeleteRecorder(id);
    EXPECT_EQ(exported, kRounds);
    EXPECT_GT(backFilled, kRounds / 4) << "the back-fills were hardly ever judged";
    EXPECT_FALSE(fs::exists(HourFolder(kFirstHour))) << "overwrite never took the first hour";
}

}  // namespace
}  // namespace orvale::recorder
