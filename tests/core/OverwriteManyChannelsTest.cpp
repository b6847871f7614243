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
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/HostFolder.h"
#include "platform/LinuxVolumeProvider.h"
#include "recorder/api/MediaRecorder.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/LoopVolume.h"
#include "tests/support/TempDir.h"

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

// What one export was handed: each second's video frames, and the final
// headers' end markers.
class Export {
  public:
    OpenMediaCallback Data() {
        return [this](playback_media_header_s* header, long size, unsigned char* data) {
            std::lock_guard lock(mutex_);
            if (header->kind != 1) return 0L;
            if (size == 0 && header->backup != 0) {
                finals_.push_back(header->video.endMarker);
                done_.notify_all();
            } else if (size > 0) {
                frames_[header->video.time].emplace_back(data, data + size);
            }
            return 0L;
        };
    }
    bool WaitForEnd() {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, std::chrono::seconds(60), [this] { return !finals_.empty(); });
    }
    std::vector<int> Finals() {
        std::lock_guard lock(mutex_);
        return finals_;
    }
    // Seconds of [from, to] that did not come back once, whole.
    std::vector<int64_t> Wrong(int channel, int64_t from, int64_t to) {
        std::lock_guard lock(mutex_);
        std::vector<int64_t> wrong;
        for (int64_t t = from; t <= to; ++t) {
            const auto found = frames_.find(t);
            const std::vector<uint8_t> expected(kFrameSize, ByteOf(channel, t));
            if (found == frames_.end() || found->second.size() != 1 ||
                found->second.front() != expected) {
                wrong.push_back(t);
            }
        }
        return wrong;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<int64_t, std::vector<std::vector<uint8_t>>> frames_;
    std::vector<int> finals_;
};

class OverwriteManyChannelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!d_.Mounted()) GTEST_SKIP() << d_.Why();
        if (!e_.Mounted()) GTEST_SKIP() << e_.Why();
        platform::SetHostFolder(host_.Str());
        ::setenv("OSTREL_DRIVES",
                 ("D=" + d_.Folder().string() + ";E=" + e_.Folder().string()).c_str(), 1);
        platform::InstallVolumeProvider(std::make_shared<platform::LinuxVolumeProvider>());
    }
    void TearDown() override {
        if (engine_) engine_->Finalize(false);
        engine_.reset();
        platform::InstallVolumeProvider(nullptr);
        ::unsetenv("OSTREL_DRIVES");
        platform::SetHostFolder("");
    }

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

    // Seconds [from, to) of every channel, one key frame each.
    void Push(int64_t from, int64_t to) {
        std::vector<uint8_t> frame(kFrameSize);
        for (int64_t t = from; t < to; ++t) {
            for (int c = 0; c <= kChannels; ++c) {
                std::fill(frame.begin(), frame.end(), ByteOf(c, t));
                video_frame_header_s video;
                video.profile = 1;
                video.codec = 0x1B;
                video.frameType = 1;
                video.time = static_cast<uint64_t>(t);
                video.timeMs = static_cast<uint32_t>(t * 1000);
                ASSERT_TRUE(recorders_[c]->PushVideoFrame(video, frame.data(), kFrameSize, 0));
            }
            for (IRecorder* recorder : recorders_) recorder->WaitWriteBufferCount(1, 5000);
        }
    }

    // The hours of the channel on both drives, as their folders say.
    std::set<int64_t> KeptHours(int channel) const {
        std::set<int64_t> hours;
        for (const test::LoopVolume* volume : {&d_, &e_}) {
            const fs::path root = volume->Folder() / "KVTRecordData" / ChannelId(channel);
            std::error_code error;
            for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
                 it.increment(error)) {
                if (it.depth() != 3 || !it->is_directory()) continue;
                const fs::path& hour = it->path();
                std::tm utc{};
                utc.tm_year =
                    std::stoi(hour.parent_path().parent_path().parent_path().filename()) - 1900;
                utc.tm_mon = std::stoi(hour.parent_path().parent_path().filename()) - 1;
                utc.tm_mday = std::stoi(hour.parent_path().filename());
                utc.tm_hour = std::stoi(hour.filename());
                hours.insert(::timegm(&utc));
            }
        }
        return hours;
    }

    test::TempDir host_;
    test::LoopVolume d_{host_.Path() / "d.img", host_.Path() / "d", kDriveMiB};
    test::LoopVolume e_{host_.Path() / "e.img", host_.Path() / "e", kDriveMiB};
    Statuses statuses_;
    std::unique_ptr<MediaRecorder> engine_;
    std::vector<IRecorder*> recorders_;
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
        const auto hours = KeptHours(c);
        ASSERT_FALSE(hours.empty()) << ChannelId(c);
        EXPECT_GT(*hours.begin(), kStart) << ChannelId(c) << ": nothing was overwritten";
        EXPECT_EQ(*hours.rbegin(), end - kHour) << ChannelId(c);
    }

    // Every second of each channel's kept hours, exported through the
    // engine.
    for (int c = 0; c <= kChannels; ++c) {
        SCOPED_TRACE(ChannelId(c));
        const int64_t from = *KeptHours(c).begin();
        Export exported;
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
