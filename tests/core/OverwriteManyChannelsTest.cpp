// Many channels at one rate record onto two small ext4 drives D and E (loop
// images of the test's own) through the exported engine, frame times pushed
// much faster than real time, overwrite on: every hour boundary is shared
// by all channels, so they all ask for a new file, and most of them for an
// overwrite, at once. One channel's folder lay on D before the engine
// started, with no catalogue row, and CreateRecorder made it a channel
// again; another is deleted without its data while the engine runs and
// created again. Through hours of overwrite no recorder reports a missing file,
// missing space or no writable drive (older hours could always go), and
// every second of the hours kept exports whole with the very bytes pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "tests/core/EngineOnLoopDrives.h"
#include "tests/recording/RecorderFrames.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Besides the one found on D. Fewer, and fewer hours, under the
// sanitizers, which make everything several times slower.
constexpr int kChannels = kSanitized ? 16 : 32;
constexpr int64_t kStart = 1709661600;  // 2024-03-05 18:00:00 UTC
constexpr int64_t kHour = 3600;
// One key frame a second: with their data files, indexes and the drives'
// reservations (the room of one more file per channel) the two drives hold
// two to three hours of all channels.
constexpr uint32_t kFrameSize = 500;
constexpr uint64_t kDriveMiB = kSanitized ? 160 : 300;
constexpr unsigned kMinFreeMiB = 8;
constexpr int64_t kDataFileMiB = 4;
// Several times what fits, across midnight.
constexpr int kHours = kSanitized ? 5 : 9;
const std::string kFoundId = "found";

uint8_t ByteOf(int channel, int64_t t) {
    return static_cast<uint8_t>(t * 7 + int64_t{channel} * 85);
}

std::string ChannelId(int channel) {
    return channel == kChannels ? kFoundId : "c" + std::to_string(channel);
}

class Statuses {
  public:
    void Note(const std::string& id, int32_t code, int64_t time) {
        if (code != RECORDER_STATUS_NO_FILE && code != RECORDER_STATUS_NO_SPACE &&
            code != RECORDER_STATUS_NO_WRITABLE_DRIVE) {
            return;
        }
        std::lock_guard lock(mutex_);
        bad_.push_back(id + " status " + std::to_string(code) + " at " +
                       std::to_string((time - kStart) / kHour) + " h " +
                       std::to_string((time - kStart) % kHour) + " s");
    }
    std::vector<std::string> Bad() {
        std::lock_guard lock(mutex_);
        return bad_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> bad_;
};

class OverwriteManyChannelsTest : public test::EngineOnLoopDrives {
  protected:
    OverwriteManyChannelsTest() : EngineOnLoopDrives(kDriveMiB, kFrameSize, ByteOf) {}

    // Hours a channel recorded before, that no catalogue names: the
    // engine finds them at Initialize.
    void LeaveFoundChannel() {
        for (int64_t hour = kStart - 3 * kHour; hour < kStart; hour += kHour) {
            std::tm utc{};
            const std::time_t time = hour;
            ::gmtime_r(&time, &utc);
            char path[64];
            std::snprintf(path, sizeof path, "%04d/%02d/%02d/%02d/0001", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour);
            fs::create_directories(d_.Folder() / "KVTRecordData" / kFoundId / path);
        }
    }

    void StartEngine() {
        engine_ = std::make_unique<MediaRecorder>();
        engine_->SetMinFreeSpace(kMinFreeMiB);
        engine_->SetDataFileSize(kDataFileMiB);
        engine_->Initialize();
        engine_->SetUseOverwrite(true);
        recorders_.resize(kChannels + 1);
        for (int c = 0; c <= kChannels; ++c) {
            CreateRecorder(c);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_TRUE(engine_->SetSchedule(schedule_, test::FullSchedule(), {}));
        for (IRecorder* recorder : recorders_) ASSERT_TRUE(recorder->StartRecording());
    }
    void CreateRecorder(int c) {
        std::string id = ChannelId(c);
        IRecorder* recorder = engine_->CreateRecorder(id, schedule_, 0, false);
        ASSERT_NE(recorder, nullptr);
        recorder->SetUseFrameTime(true);
        recorder->SetEventCallback([this](const std::string& channel, int32_t code, int64_t time) {
            statuses_.Note(channel, code, time);
        });
        recorders_[c] = recorder;
    }

    Statuses statuses_;
    std::string schedule_ = "1";
};

TEST_F(OverwriteManyChannelsTest, AllChannelsAskingAtOnceEachGetTheirFileWhileOldHoursRemain) {
    LeaveFoundChannel();
    StartEngine();
    ASSERT_FALSE(HasFatalFailure());
    const int64_t end = kStart + kHours * kHour;
    // Overwrite runs from the third hour on. In the fourth, channel c0 is
    // deleted without its data and created again, a few seconds before the
    // boundary: its recorded hours are then another channel object's.
    const int64_t recreate = kStart + 4 * kHour - 5;
    Push(kStart, recreate);
    ASSERT_FALSE(HasFatalFailure());
    std::string first = ChannelId(0);
    ASSERT_TRUE(engine_->DeleteChannel(first, false));
    CreateRecorder(0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(engine_->SetSchedule(schedule_, test::FullSchedule(), {}));
    ASSERT_TRUE(recorders_[0]->StartRecording());
    Push(recreate, end);
    ASSERT_FALSE(HasFatalFailure());
    for (IRecorder* recorder : recorders_) recorder->StopRecording();

    EXPECT_EQ(statuses_.Bad(), std::vector<std::string>{});
    // The drives hold a few hours of all channels: most hours went.
    for (int c = 0; c <= kChannels; ++c) {
        const auto hours = KeptHours(ChannelId(c));
        ASSERT_FALSE(hours.empty()) << ChannelId(c);
        EXPECT_GT(*hours.begin(), kStart) << ChannelId(c) << ": nothing was overwritten";
        EXPECT_EQ(*hours.rbegin(), end - kHour) << ChannelId(c);
    }

    // Every second of each channel's kept hours, exported through the
    // engine.
    for (int c = 0; c <= kChannels; ++c) {
        SCOPED_TRACE(ChannelId(c));
        const int64_t from = *KeptHours(ChannelId(c)).begin();
        test::ExportedSeconds exported(kFrameSize, ByteOf);
        const auto media = static_cast<unsigned>(c + 1);
        std::string id = ChannelId(c);
        ASSERT_EQ(engine_->OpenMedia(media, from, end - 1, 1, media, id, false, true, 4, "",
                                     exported.Data(), [](unsigned, unsigned) {}),
                  MEDIA_ERROR_NONE);
        ASSERT_TRUE(exported.WaitForEnd());
        engine_->DeletePlaybackMedia(media);
        EXPECT_EQ(exported.Finals(), std::vector<int>{3});
        const auto wrong = exported.Wrong(c, from, end - 1);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " seconds missing or wrong, the first at "
                                   << (wrong.empty() ? 0 : wrong.front() - kStart) << " s";
    }
}

}  // namespace
}  // namespace orvale::recorder
