// What the engine-level playback tests of recorded hours share: one channel
// recorded through MediaRecorder (10 frames a second, audio with every
// frame, a metadata document a second; every payload names its second and
// frame), then read by media of a channel of the test's own over the same
// drive, on a clock the test owns. `Heard` checks each frame as it comes.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/AsioThreadPool.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/Drive.h"
#include "recorder/store/FrameRecord.h"
#include "recorder/store/IndexFile.h"
#include "tests/core/RecordedFrames.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/EngineOnFakeDrives.h"
#include "tests/support/HourDatabase.h"
#include "tests/support/LogCapture.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

using namespace frames;  // NOLINT(google-build-using-namespace): the fixture's own words
constexpr uint32_t kMainType = PlaybackMediaImpl::kMainProfile;

// What one medium handed over, checked as it came: a frame counts only when
// its bytes are the recorded ones and its header names the second its
// payload names.
class Heard {
  public:
    // Off for recordings whose seconds are the recorder's clock, not the
    // frames' own times.
    bool checkTime = true;
    // The size of each video frame, when not every one is kVideoSize.
    std::function<uint32_t(int second, int frame)> videoSize;

    OpenMediaCallback Data() {
        return [this](playback_media_header_s* header, long size, unsigned char* data) {
            std::lock_guard lock(mutex_);
            if (header->kind == 1 && size == 0 && header->backup != 0) {
                finals_.push_back(header->video.endMarker);
                return 0L;
            }
            if (header->kind == 3) {
                const std::string text(reinterpret_cast<const char*>(data), size_t(size));
                for (int s = 0; s < kSeconds; ++s) {
                    if (text == MetaXml(s)) ++metadata_[s];
                }
                return 0L;
            }
            char kind = 0;
            int second = -1;
            int frame = -1;
            if (size < 16 || std::sscanf(reinterpret_cast<const char*>(data), "cam1 %c s=%d f=%d",
                                         &kind, &second, &frame) != 3) {
                ++wrong_;
                return 0L;
            }
            const bool video = header->kind == 1;
            const auto expected = Payload(video ? 'v' : 'a', second, frame,
                                          !video      ? kAudioSize
                                          : videoSize ? videoSize(second, frame)
                                                      : kVideoSize);
            const bool same = static_cast<size_t>(size) == expected.size() &&
                              std::memcmp(data, expected.data(), expected.size()) == 0;
            if (!same || (video && checkTime && header->video.time != kS + second) ||
                kind != (video ? 'v' : 'a')) {
                ++wrong_;
                return 0L;
            }
            if (video) {
                ++video_[{second, frame}];
                order_.push_back(second);
            } else {
                ++audio_[{second, frame}];
            }
            return 0L;
        };
    }

    int Video(int second, int frame) {
        std::lock_guard lock(mutex_);
        const auto found = video_.find({second, frame});
        return found == video_.end() ? 0 : found->second;
    }
    int Audio(int second, int frame) {
        std::lock_guard lock(mutex_);
        const auto found = audio_.find({second, frame});
        return found == audio_.end() ? 0 : found->second;
    }
    int Metadata(int second) {
        std::lock_guard lock(mutex_);
        return metadata_.count(second) != 0 ? metadata_[second] : 0;
    }
    int Wrong() {
        std::lock_guard lock(mutex_);
        return wrong_;
    }
    std::vector<int> Finals() {
        std::lock_guard lock(mutex_);
        return finals_;
    }
    // True once a final header came, within 30 s.
    bool WaitForFinal() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Finals().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !Finals().empty();
    }
    std::vector<int> Order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<int, int>, int> video_;
    std::map<std::pair<int, int>, int> audio_;
    std::map<int, int> metadata_;
    std::vector<int> order_;
    std::vector<int> finals_;
    int wrong_ = 0;
};

// The seconds named by an export's "Seconds not exported" line; an item
// "a..b" names every second from a to b (an hour whose seconds could not be
// listed).
[[maybe_unused]] std::set<int64_t> NamedAsNotExported(const test::LogCapture& log) {
    std::set<int64_t> named;
    for (const auto& line : log.Lines()) {
        const auto at = line.text.find("Seconds not exported = ");
        if (at == std::string::npos) continue;
        std::stringstream list(line.text.substr(at + 23));
        std::string item;
        while (std::getline(list, item, ',')) {
            const auto dots = item.find("..");
            const int64_t first = std::stoll(item);
            const int64_t last =
                dots == std::string::npos ? first : std::stoll(item.substr(dots + 2));
            for (int64_t s = first; s <= last; ++s) named.insert(s);
        }
    }
    return named;
}

// Where the records of a data file lie.
struct RecordAt {
    uint64_t offset = 0;
    record_header_s header;
    int64_t time = 0;  // video only
};

[[maybe_unused]] std::vector<RecordAt> WalkRecords(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<RecordAt> records;
    uint64_t offset = 4096;
    for (;;) {
        RecordAt at;
        at.offset = offset;
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(&at.header), sizeof at.header);
        if (!file || at.header.marker != 1 || at.header.type == RECORD_TYPE_END) break;
        if (at.header.type == RECORD_TYPE_VIDEO) {
            file.seekg(static_cast<std::streamoff>(offset + kVideoTimeOffset));
            file.read(reinterpret_cast<char*>(&at.time), sizeof at.time);
        }
        records.push_back(at);
        offset += kRecordHeaderSize + at.header.payloadLength;
    }
    return records;
}

[[maybe_unused]] void WriteAt(const fs::path& path, uint64_t offset,
                              const std::vector<uint8_t>& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// The files of the recorded hour.
struct Hour {
    fs::path data;
    fs::path index;

    // Offset of video frame `frame` of `second` (audio records not counted).
    uint64_t VideoFrame(int second, int frame) const {
        int seen = 0;
        for (const auto& at : WalkRecords(data)) {
            if (at.header.type != RECORD_TYPE_VIDEO || at.time != kS + second) continue;
            if (seen++ == frame) return at.offset;
        }
        ADD_FAILURE() << "no frame " << frame << " of second " << second;
        return 0;
    }
};

// How the frames of a recording are made.
struct Shape {
    int gop = 1;               // seconds from one key frame to the next
    bool frameTimes = true;    // the frames' own times are their seconds
    int64_t cameraOffset = 0;  // the camera clock against kS
};

// Recordings made through the engine, then read by media of a channel of
// the test's own over the same drive, on the test's clock.
class RecordedChannelFixture : public test::EngineOnFakeDrives {
  protected:
    // The engine stopped, its hours closed as a copy or a crash leaves them.
    void ReadWithoutEngine() {
        StopEngine();
        channel_ = std::make_shared<Channel>("cam1", 0, false, &pool_,
                                             std::make_shared<BufferPool>(), [] { return kS; });
        channel_->AddDrives({MakeDrive(
            {"D", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_ALLOCATE, platform::kBusSata}, 0)});
    }

    void TearDown() override {
        RetireMedia();
        channel_.reset();
        EngineOnFakeDrives::TearDown();
    }

    // Records the seconds [from, to] (counted from kS) through the engine;
    // the recorder's statuses are kept (Statuses).
    void RecordThroughEngine(int from, int to) { RecordThroughEngine(from, to, Shape{}); }
    void RecordThroughEngine(int from, int to, const Shape& shape) {
        std::string channel = "cam1";
        std::string schedule = "1";
        IRecorder* recorder = engine_->CreateRecorder(channel, schedule, 0, false);
        ASSERT_NE(recorder, nullptr);
        recorder->SetEventCallback([this](const std::string&, int32_t code, int64_t) {
            std::lock_guard lock(statusMutex_);
            statuses_.push_back(code);
        });
        engine_->SetSchedule(schedule, test::FullSchedule(), {});
        recorder->SetUseFrameTime(shape.frameTimes);
        ASSERT_TRUE(recorder->StartRecording());
        for (int s = from; s <= to; ++s) {
            for (int f = 0; f < kFrames; ++f) {
                ASSERT_TRUE(PushFrame(*recorder, s, f, f == 0 && s % shape.gop == 0, kVideoSize,
                                      shape.cameraOffset));
            }
            recorder->WaitWriteBufferCount(1, 2000);
            if (!shape.frameTimes) continue;
            ASSERT_TRUE(test::PushMeta(*recorder, kS + s, 1, MetaXml(s)));
            // The metadata queue drops seconds it has no room for: the
            // seconds pushed wait until most of those before are stored.
            if ((s - from) % 20 == 19) {
                ASSERT_TRUE(WaitForMetadataRows(s - from - 20));
            }
        }
        recorder->StopRecording();
    }

    bool WaitForMetadataRows(int64_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
                if (entry.path().extension() != ".kvtmtd") continue;
                if (test::CountHourRows(entry.path().string(), "SELECT count(*) FROM T_METADATA") >=
                    count) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    Hour FindHour() const {
        Hour hour;
        for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
            if (entry.path().extension() == ".kvthdt") hour.data = entry.path();
            if (entry.path().extension() == ".kvtidx") hour.index = entry.path();
        }
        return hour;
    }

    // No medium made so far calls into the test after this.
    void RetireMedia() {
        for (auto& medium : media_) medium->Retire();
        media_.clear();
    }

    std::shared_ptr<PlaybackMediaImpl> Medium(uint32_t id) {
        auto medium = std::make_shared<PlaybackMediaImpl>(
            id, 1, channel_, "", &pool_, std::make_shared<BufferPool>(readBufferSize_),
            [this] { return nowNs_.load(); });
        media_.push_back(medium);
        return medium;
    }

    // Exports [from, to]; true once its final header came.
    bool Export(Heard& heard, int from = 0, int to = kSeconds - 1,
                uint32_t profileType = kMainType) {
        auto medium = Medium(1);
        medium->OpenMedia(1, kS + from, kS + to, 1, false, true, profileType, heard.Data(),
                          [](unsigned, unsigned) {});
        return heard.WaitForFinal();
    }

    // Exports [from, to] (absolute seconds); `hook` hears each of its calls
    // before `heard` does. True once its final header came.
    bool ExportWith(Heard& heard, int64_t from, int64_t to,
                    std::function<void(const playback_media_header_s&, long size)> hook) {
        auto medium = Medium(1);
        medium->OpenMedia(
            1, from, to, 1, false, true, kMainType,
            [data = heard.Data(), hook = std::move(hook)](playback_media_header_s* header,
                                                          long size, unsigned char* bytes) {
                hook(*header, size);
                return data(header, size, bytes);
            },
            [](unsigned, unsigned) {});
        return heard.WaitForFinal();
    }

    // Plays from `from` at `speed` on the test's clock, a millisecond a
    // tick, until the medium stops reading.
    void Play(Heard& heard, int from, int speed) {
        const int to = speed > 0 ? kSeconds - 1 : 0;
        PlayAt(heard, kS + from, kS + to, speed);
    }
    // The same over [from, to] in absolute seconds.
    void PlayAt(Heard& heard, int64_t from, int64_t to, int speed) {
        auto medium = Medium(static_cast<uint32_t>(10 + media_.size()));
        medium->OpenMedia(1, from, to, speed, false, false, kMainType, heard.Data(),
                          [](unsigned, unsigned) {});
        for (int tick = 0; tick < 400'000; ++tick) {
            for (int wait = 0; wait < 100'000 && medium->IsReadPending(); ++wait) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            medium->Process(0);
            nowNs_ += 1'000'000;
            if (tick > 0 && !medium->IsOpened()) return;
        }
        ADD_FAILURE() << "speed " << speed << " did not reach the end";
    }

    std::vector<int32_t> Statuses() {
        std::lock_guard lock(statusMutex_);
        return statuses_;
    }

    uint32_t readBufferSize_ = 128 * 1024;  // of the media's buffer pool
    std::mutex statusMutex_;
    std::vector<int32_t> statuses_;
    common::AsioThreadPool pool_{2};
    std::shared_ptr<Channel> channel_;
    std::vector<std::shared_ptr<PlaybackMediaImpl>> media_;
    std::atomic<int64_t> nowNs_{int64_t{1} << 40};
};

}  // namespace
}  // namespace orvale::recorder
