// Channels at one rate recording through the exported engine onto two small
// ext4 drives D and E (loop images of the test's own), with frame times
// pushed much faster than real time: one key frame a second per recorder,
// of `frameSize` bytes of byteOf(recorder, second). The test makes the
// engine and its recorders (in recorders_, by channel number); the fixture
// finalizes the engine at TearDown. Skipped where loop images cannot be
// mounted (not root, no mkfs.ext4).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/HostFolder.h"
#include "platform/LinuxVolumeProvider.h"
#include "recorder/api/MediaRecorder.h"
#include "tests/support/LoopVolume.h"
#include "tests/support/TempDir.h"

namespace orvale::test {

// The byte every frame of the channel's second is filled with.
using ByteOfSecond = uint8_t (*)(int channel, int64_t t);

// What one export was handed: each second's video frames, and the final
// headers' end markers.
class ExportedSeconds {
  public:
    ExportedSeconds(uint32_t frameSize, ByteOfSecond byteOf)
        : frameSize_(frameSize), byteOf_(byteOf) {}

    recorder::OpenMediaCallback Data() {
        return [this](recorder::playback_media_header_s* header, long size, unsigned char* data) {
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
            const std::vector<uint8_t> expected(frameSize_, byteOf_(channel, t));
            if (found == frames_.end() || found->second.size() != 1 ||
                found->second.front() != expected) {
                wrong.push_back(t);
            }
        }
        return wrong;
    }

  private:
    const uint32_t frameSize_;
    const ByteOfSecond byteOf_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<int64_t, std::vector<std::vector<uint8_t>>> frames_;
    std::vector<int> finals_;
};

class EngineOnLoopDrives : public ::testing::Test {
  protected:
    EngineOnLoopDrives(uint64_t driveMiB, uint32_t frameSize, ByteOfSecond byteOf)
        : d_{host_.Path() / "d.img", host_.Path() / "d", driveMiB},
          e_{host_.Path() / "e.img", host_.Path() / "e", driveMiB},
          frameSize_(frameSize),
          byteOf_(byteOf) {}

    void SetUp() override {
        if (!d_.Mounted()) GTEST_SKIP() << d_.Why();
        if (!e_.Mounted()) GTEST_SKIP() << e_.Why();
        platform::SetHostFolder(host_.Str());
        ::setenv("OSTREL_DRIVES",
                 ("D=" + d_.Folder().string() + ";E=" + e_.Folder().string()).c_str(), 1);
        platform::InstallVolumeProvider(std::make_shared<platform::LinuxVolumeProvider>());
    }
    void TearDown() override {
        StopEngine();
        platform::InstallVolumeProvider(nullptr);
        ::unsetenv("OSTREL_DRIVES");
        platform::SetHostFolder("");
    }

    void StopEngine() {
        if (engine_) engine_->Finalize(false);
        engine_.reset();
        recorders_.clear();
    }

    // Seconds [from, to) of every channel, one key frame each, pushed as
    // fast as the writes keep up.
    void Push(int64_t from, int64_t to) {
        std::vector<uint8_t> frame(frameSize_);
        for (int64_t t = from; t < to; ++t) {
            for (size_t c = 0; c < recorders_.size(); ++c) {
                std::fill(frame.begin(), frame.end(), byteOf_(static_cast<int>(c), t));
                recorder::video_frame_header_s video;
                video.profile = 1;
                video.codec = 0x1B;
                video.frameType = 1;
                video.time = static_cast<uint64_t>(t);
                video.timeMs = static_cast<uint32_t>(t * 1000);
                ASSERT_TRUE(recorders_[c]->PushVideoFrame(video, frame.data(), frameSize_, 0));
            }
            for (recorder::IRecorder* recorder : recorders_)
                recorder->WaitWriteBufferCount(1, 5000);
        }
    }

    // The hours of the channel on both drives, as their folders say.
    std::set<int64_t> KeptHours(const std::string& channel) const {
        namespace fs = std::filesystem;
        std::set<int64_t> hours;
        for (const LoopVolume* volume : {&d_, &e_}) {
            const fs::path root = volume->Folder() / "KVTRecordData" / channel;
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

    TempDir host_;
    LoopVolume d_;
    LoopVolume e_;
    std::unique_ptr<recorder::MediaRecorder> engine_;
    std::vector<recorder::IRecorder*> recorders_;

  private:
    const uint32_t frameSize_;
    const ByteOfSecond byteOf_;
};

}  // namespace orvale::test
