// A recording made through MediaRecorder and read back without the engine:
// media of a channel of the test's own over the same drive, on a clock the
// test owns (a millisecond a tick), so that playback at any speed runs as
// fast as the reads land. Each video frame a medium hands over is kept
// whole (its header's time, key flag and bytes), as are the final headers
// of an export.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/AsioThreadPool.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/Drive.h"
#include "tests/support/EngineOnFakeDrives.h"

namespace orvale::test {

struct DeliveredFrame {
    int64_t time = 0;
    bool key = false;
    std::vector<uint8_t> bytes;
};

// What one medium handed over, in order.
class Delivered {
  public:
    recorder::OpenMediaCallback Data() {
        return [this](recorder::playback_media_header_s* header, long size, unsigned char* data) {
            std::lock_guard lock(mutex_);
            if (header->kind != 1) return 0L;
            if (size == 0 && header->backup != 0) {
                finals_.push_back(header->video.endMarker);
                return 0L;
            }
            if (size <= 0 || data == nullptr) return 0L;
            frames_.push_back({header->video.time, header->video.keyFrame != 0,
                               std::vector<uint8_t>(data, data + size)});
            return 0L;
        };
    }
    std::vector<DeliveredFrame> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<int> Finals() {
        std::lock_guard lock(mutex_);
        return finals_;
    }

  private:
    std::mutex mutex_;
    std::vector<DeliveredFrame> frames_;
    std::vector<int> finals_;
};

class ReadbackFixture : public EngineOnFakeDrives {
  protected:
    static constexpr uint32_t kMainType = recorder::PlaybackMediaImpl::kMainProfile;

    // The engine stopped, its hours closed; a channel of the test's own
    // reads drive D.
    void ReadWithoutEngine(const std::string& channelId = "cam1") {
        StopEngine();
        channel_ = std::make_shared<recorder::Channel>(channelId, 0, false, pool_.get(),
                                                       std::make_shared<recorder::BufferPool>(),
                                                       [this] { return channelNow_.load(); });
        drive_ = recorder::MakeDrive({"D", recorder::MEDIA_DRIVE_TYPE_FIXED,
                                      recorder::MEDIA_DRIVE_STATUS_ALLOCATE, platform::kBusSata},
                                     0);
        channel_->AddDrives({drive_});
    }

    void TearDown() override {
        for (auto& medium : media_) medium->Retire();
        media_.clear();
        // A read the pool drops unfinished leaves its command queued on the
        // drive, holding what holds the drive: the pool goes first, then the
        // commands, as the engine's own shutdown does.
        pool_.reset();
        if (drive_) {
            drive_->GetReadCommandHandler()->DropCommands();
            drive_->GetWriteCommandHandler()->DropCommands();
        }
        drive_.reset();
        channel_.reset();
        EngineOnFakeDrives::TearDown();
    }

    std::shared_ptr<recorder::PlaybackMediaImpl> Medium(uint32_t id, uint32_t bufferSize) {
        auto medium = std::make_shared<recorder::PlaybackMediaImpl>(
            id, 1, channel_, "", pool_.get(), std::make_shared<recorder::BufferPool>(bufferSize),
            [this] { return nowNs_.load(); });
        media_.push_back(medium);
        return medium;
    }

    // Exports [from, to]; true once its final header came.
    bool Export(Delivered& heard, int64_t from, int64_t to, uint32_t bufferSize = 128 * 1024) {
        auto medium = Medium(static_cast<uint32_t>(1 + media_.size()), bufferSize);
        medium->OpenMedia(1, from, to, 1, false, true, kMainType, heard.Data(),
                          [](unsigned, unsigned) {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (heard.Finals().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !heard.Finals().empty();
    }

    // Plays [from, to] at `speed` on the test's clock until the medium
    // stops reading.
    void Play(Delivered& heard, int64_t from, int64_t to, int speed,
              uint32_t bufferSize = 128 * 1024) {
        auto medium = Medium(static_cast<uint32_t>(10 + media_.size()), bufferSize);
        medium->OpenMedia(1, from, to, speed, false, false, kMainType, heard.Data(),
                          [](unsigned, unsigned) {});
        for (int tick = 0; tick < 2'000'000; ++tick) {
            for (int wait = 0; wait < 100'000 && medium->IsReadPending(); ++wait) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            medium->Process(0);
            nowNs_ += 1'000'000;
            if (tick > 0 && !medium->IsOpened()) return;
        }
        ADD_FAILURE() << "speed " << speed << " did not reach the end";
    }

    std::unique_ptr<common::AsioThreadPool> pool_ = std::make_unique<common::AsioThreadPool>(2);
    std::shared_ptr<recorder::Channel> channel_;
    std::shared_ptr<recorder::Drive> drive_;
    std::vector<std::shared_ptr<recorder::PlaybackMediaImpl>> media_;
    std::atomic<int64_t> nowNs_{int64_t{1} << 40};
    std::atomic<int64_t> channelNow_{0};  // the channel's clock, seconds since 1970
};

}  // namespace orvale::test
