// A recording damaged the way disks, crashed copies and users' tools damage
// one: each case records two minutes of one channel through MediaRecorder
// (10 frames a second, a key frame on each second, audio with every frame,
// a metadata document a second; every payload names its second and frame),
// damages the hour one way, and plays it back: an export of the whole range,
// and playback at speeds 1, 8 and -8 on a clock the test owns. Every
// undamaged second comes back byte for byte, no frame comes back as a second
// it is not, and an export that left out seconds does not end as a whole one.
//
// Rows are cases: a damage applied to the closed hour, the seconds it may
// cost, and the export's final marker.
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
#include "tests/recording/RecorderFrames.h"
#include "tests/support/EngineOnFakeDrives.h"
#include "tests/support/HourDatabase.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kS = 1733824800;  // 2024-12-10 10:00:00 UTC
constexpr int kSeconds = 120;
constexpr int kFrames = 10;  // a second
constexpr uint32_t kVideoSize = 1200;
constexpr uint32_t kAudioSize = 160;
constexpr uint32_t kMainType = PlaybackMediaImpl::kMainProfile;

uint32_t StampOf(int second, int frame) {
    return static_cast<uint32_t>((kS + second) * 1000 % 1'000'000'000 + int64_t{frame} * 100);
}

// The payload of one frame: its channel, second and frame in words, then
// bytes of its own.
std::vector<uint8_t> Payload(char kind, int second, int frame, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    char head[32];
    const int n = std::snprintf(head, sizeof head, "cam1 %c s=%03d f=%02d ", kind, second, frame);
    std::memcpy(bytes.data(), head, static_cast<size_t>(n));
    uint32_t x = static_cast<uint32_t>(second * 131 + frame * 7 + kind) * 2654435761u + 1;
    for (size_t i = static_cast<size_t>(n); i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x);
    }
    return bytes;
}

std::string MetaXml(int second) {
    return "<MetadataStream><VideoAnalytics><Frame cam=\"cam1\" second=\"" +
           std::to_string(second) + "\"/></VideoAnalytics></MetadataStream>";
}

// What one medium handed over, checked as it came: a frame counts only when
// its bytes are the recorded ones and its header names the second its
// payload names.
class Heard {
  public:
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
            const auto expected =
                Payload(video ? 'v' : 'a', second, frame, video ? kVideoSize : kAudioSize);
            const bool same = static_cast<size_t>(size) == expected.size() &&
                              std::memcmp(data, expected.data(), expected.size()) == 0;
            if (!same || (video && header->video.time != kS + second) ||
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

// Where the records of a data file lie.
struct RecordAt {
    uint64_t offset = 0;
    record_header_s header;
    int64_t time = 0;  // video only
};

std::vector<RecordAt> WalkRecords(const fs::path& path) {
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

void WriteAt(const fs::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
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

// One way of damaging the hour.
struct DamageCase {
    const char* name;
    std::function<void(const Hour&)> damage;
    std::set<int> mayLose;  // seconds the damage may cost
    int exportMarker;       // the export's final header
    int reverseFrom = kSeconds - 1;
};

std::set<int> Range(int from, int to) {
    std::set<int> seconds;
    for (int s = from; s <= to; ++s) seconds.insert(s);
    return seconds;
}

std::vector<uint8_t> Garbage(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x9E3779B9u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

const DamageCase kCases[] = {
    {"GarbageAtAKeyFrameHeader",
     [](const Hour& hour) { WriteAt(hour.data, hour.VideoFrame(60, 0), Garbage(4096)); },
     {60},
     4},
    {"ZerosAtAKeyFrameHeader",
     [](const Hour& hour) {
         WriteAt(hour.data, hour.VideoFrame(60, 0), std::vector<uint8_t>(4096, 0));
     },
     {60},
     4},
    {"GarbageAtTheKeyFrameHeadersOfTwoSecondsSideBySide",
     [](const Hour& hour) {
         const uint64_t first = hour.VideoFrame(60, 0);
         const uint64_t second = hour.VideoFrame(61, 0);
         WriteAt(hour.data, first, Garbage(12));
         WriteAt(hour.data, second, Garbage(12));
     },
     {60, 61},
     4},
    {"GarbageAtAFrameHeaderInsideASecond",
     [](const Hour& hour) { WriteAt(hour.data, hour.VideoFrame(65, 5), Garbage(12)); },
     {65},
     4},
    {"ABitInAFramesTime",
     [](const Hour& hour) {
         const uint64_t offset = hour.VideoFrame(60, 1) + kVideoTimeOffset + 4;
         std::fstream file(hour.data, std::ios::binary | std::ios::in | std::ios::out);
         char byte = 0;
         file.seekg(static_cast<std::streamoff>(offset));
         file.get(byte);
         byte = static_cast<char>(byte ^ 0x01);
         file.seekp(static_cast<std::streamoff>(offset));
         file.put(byte);
         ASSERT_TRUE(file.good());
     },
     {60},
     4},
    {"AnIndexOffsetPastTheEnd",
     [](const Hour& hour) {
         SQLite::Database db = test::HourDatabase(hour.index.string(), SQLite::OPEN_READWRITE);
         db.exec("UPDATE T_INDEX SET OFFSET = 1099511627776 WHERE UTC = " +
                 std::to_string(kS + 80));
     },
     {80},
     3},
    {"ADataFileTruncatedInsideASecond",
     [](const Hour& hour) { fs::resize_file(hour.data, hour.VideoFrame(90, 4) + 100); },
     Range(90, kSeconds - 1), 4, 95},
    {"ADataFileTruncatedInsideASecondPlayedBackFromItsLastIndexedSecond",
     [](const Hour& hour) { fs::resize_file(hour.data, hour.VideoFrame(90, 4) + 100); },
     Range(90, kSeconds - 1), 4, kSeconds - 1},
};

// Recordings made through the engine, then read by media of a channel of
// the test's own over the same drive, on the test's clock.
class DamagedRecordingFixture : public test::EngineOnFakeDrives {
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
        for (auto& medium : media_) medium->Retire();
        media_.clear();
        channel_.reset();
        EngineOnFakeDrives::TearDown();
    }

    // Records the seconds [from, to] (counted from kS) through the engine;
    // the recorder's statuses are kept (Statuses).
    void RecordThroughEngine(int from, int to) {
        std::string channel = "cam1";
        std::string schedule = "1";
        IRecorder* recorder = engine_->CreateRecorder(channel, schedule, 0, false);
        ASSERT_NE(recorder, nullptr);
        recorder->SetEventCallback([this](const std::string&, int32_t code, int64_t) {
            std::lock_guard lock(statusMutex_);
            statuses_.push_back(code);
        });
        engine_->SetSchedule(schedule, test::FullSchedule(), {});
        recorder->SetUseFrameTime(true);
        ASSERT_TRUE(recorder->StartRecording());
        for (int s = from; s <= to; ++s) {
            for (int f = 0; f < kFrames; ++f) {
                video_frame_header_s video;
                video.profile = 1;
                video.codec = 0x1B;
                video.frameType = f == 0 ? 1 : 2;
                video.time = static_cast<uint64_t>(kS + s);
                video.timeMs = StampOf(s, f);
                video.width = 640;
                video.height = 360;
                const auto bytes = Payload('v', s, f, kVideoSize);
                ASSERT_TRUE(recorder->PushVideoFrame(video, bytes.data(), kVideoSize, 0));
                audio_frame_header_s audio;
                audio.codec = 0x10000;
                audio.timeMs = video.timeMs;
                audio.format0 = 16;
                audio.format1 = 8000;
                audio.format2 = 1;
                const auto sound = Payload('a', s, f, kAudioSize);
                ASSERT_TRUE(recorder->PushAudioFrame(audio, sound.data(), kAudioSize));
            }
            ASSERT_TRUE(test::PushMeta(*recorder, kS + s, 1, MetaXml(s)));
            recorder->WaitWriteBufferCount(1, 2000);
            // The metadata queue drops seconds it has no room for: the
            // seconds pushed wait until most of those before are stored.
            if ((s - from) % 20 == 19) ASSERT_TRUE(WaitForMetadataRows(s - from - 20));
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

    std::shared_ptr<PlaybackMediaImpl> Medium(uint32_t id) {
        auto medium = std::make_shared<PlaybackMediaImpl>(id, 1, channel_, "", &pool_,
                                                          std::make_shared<BufferPool>(128 * 1024),
                                                          [this] { return nowNs_.load(); });
        media_.push_back(medium);
        return medium;
    }

    // Exports [from, to]; true once its final header came.
    bool Export(Heard& heard, int from = 0, int to = kSeconds - 1) {
        auto medium = Medium(1);
        medium->OpenMedia(1, kS + from, kS + to, 1, false, true, kMainType, heard.Data(),
                          [](unsigned, unsigned) {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (heard.Finals().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !heard.Finals().empty();
    }

    // Plays from `from` at `speed` on the test's clock, a millisecond a
    // tick, until the medium stops reading.
    void Play(Heard& heard, int from, int speed) {
        auto medium = Medium(static_cast<uint32_t>(10 + media_.size()));
        const int to = speed > 0 ? kSeconds - 1 : 0;
        medium->OpenMedia(1, kS + from, kS + to, speed, false, false, kMainType, heard.Data(),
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

    std::mutex statusMutex_;
    std::vector<int32_t> statuses_;
    common::AsioThreadPool pool_{2};
    std::shared_ptr<Channel> channel_;
    std::vector<std::shared_ptr<PlaybackMediaImpl>> media_;
    std::atomic<int64_t> nowNs_{int64_t{1} << 40};
};

class DamagedRecordingTest : public DamagedRecordingFixture,
                             public ::testing::WithParamInterface<DamageCase> {
  protected:
    void SetUp() override {
        DamagedRecordingFixture::SetUp();
        RecordThroughEngine(0, kSeconds - 1);
        ReadWithoutEngine();
        hour_ = FindHour();
        ASSERT_FALSE(hour_.data.empty());
        ASSERT_FALSE(hour_.index.empty());
    }

    bool Damaged(int second) const { return GetParam().mayLose.count(second) != 0; }

    Hour hour_;
};

TEST_P(DamagedRecordingTest, ExportDeliversEveryUndamagedSecondAndSaysWhetherItIsWhole) {
    GetParam().damage(hour_);
    Heard heard;
    ASSERT_TRUE(Export(heard));
    EXPECT_EQ(heard.Finals(), std::vector<int>{GetParam().exportMarker});
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    for (int s = 0; s < kSeconds; ++s) {
        if (Damaged(s)) continue;
        for (int f = 0; f < kFrames; ++f) {
            EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
            EXPECT_EQ(heard.Audio(s, f), 1) << "second " << s << " frame " << f;
        }
    }
}

TEST_P(DamagedRecordingTest, PlaybackAtSpeed1DeliversEveryUndamagedSecond) {
    GetParam().damage(hour_);
    Heard heard;
    const int from = *GetParam().mayLose.begin() - 2;
    Play(heard, from, 1);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    for (int s = from; s < kSeconds; ++s) {
        if (Damaged(s)) continue;
        for (int f = 0; f < kFrames; ++f) {
            EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
            EXPECT_EQ(heard.Audio(s, f), 1) << "second " << s << " frame " << f;
        }
        EXPECT_EQ(heard.Metadata(s), 1) << "second " << s;
    }
}

TEST_P(DamagedRecordingTest, PlaybackAtSpeed8DeliversTheKeyFrameOfEveryUndamagedSecond) {
    GetParam().damage(hour_);
    Heard heard;
    Play(heard, 0, 8);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    std::vector<int> expected;
    for (int s = 0; s < kSeconds; ++s) {
        if (!Damaged(s)) expected.push_back(s);
    }
    std::vector<int> order = heard.Order();
    order.erase(std::remove_if(order.begin(), order.end(), [&](int s) { return Damaged(s); }),
                order.end());
    EXPECT_EQ(order, expected);
}

TEST_P(DamagedRecordingTest, PlaybackAtSpeedMinus8DeliversTheKeyFrameOfEveryUndamagedSecond) {
    GetParam().damage(hour_);
    Heard heard;
    const int from = GetParam().reverseFrom;
    Play(heard, from, -8);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    std::vector<int> expected;
    for (int s = from; s >= 0; --s) {
        if (!Damaged(s)) expected.push_back(s);
    }
    std::vector<int> order = heard.Order();
    order.erase(std::remove_if(order.begin(), order.end(), [&](int s) { return Damaged(s); }),
                order.end());
    EXPECT_EQ(order, expected);
}

// A damaged data file is no fault of the drive: a recording into the hour
// afterwards goes on, reports no failure and stores its seconds whole.
TEST_P(DamagedRecordingTest, SecondsRecordedIntoTheHourAfterwardsAreStoredWhole) {
    GetParam().damage(hour_);
    StartEngine();
    {
        std::lock_guard lock(statusMutex_);
        statuses_.clear();
    }
    RecordThroughEngine(kSeconds, kSeconds + 9);
    StopEngine();
    const std::vector<int32_t> statuses = Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), RECORDER_STATUS_RECORDING),
              statuses.end());
    for (const int32_t failure : {RECORDER_STATUS_NO_WRITABLE_DRIVE, RECORDER_STATUS_NO_FILE,
                                  RECORDER_STATUS_WRITE_FAILED, RECORDER_STATUS_NO_SPACE}) {
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), failure), 0) << failure;
    }
    Heard heard;
    ASSERT_TRUE(Export(heard, kSeconds, kSeconds + 9));
    EXPECT_EQ(heard.Finals(), std::vector<int>{3});
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    for (int s = kSeconds; s < kSeconds + 10; ++s) {
        for (int f = 0; f < kFrames; ++f) {
            EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
            EXPECT_EQ(heard.Audio(s, f), 1) << "second " << s << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedRecordingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An hour of an export's range that goes (an overwrite, a user) after the
// export began and before it reached the hour: the export goes on with the
// hours after it, and its end says that it is not whole.
TEST_F(DamagedRecordingFixture, AnExportWhoseHourWentBeforeItGotThereEndsFailed) {
    constexpr int kHour = 3600;
    // More seconds than the read-ahead holds: the export is still in them
    // when the next hour goes.
    RecordThroughEngine(0, kSeconds - 1);
    RecordThroughEngine(kHour, kHour + 4);
    RecordThroughEngine(2 * kHour, 2 * kHour + 4);
    ReadWithoutEngine();
    fs::path middle;
    for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
        if (entry.path().extension() == ".kvtidx" &&
            entry.path().filename().string() == IndexFile::MakeFileName(kS + kHour)) {
            middle = entry.path().parent_path().parent_path();  // the hour folder
        }
    }
    ASSERT_FALSE(middle.empty());

    Heard heard;
    std::atomic<bool> removed{false};
    auto medium = Medium(1);
    const auto data = heard.Data();
    medium->OpenMedia(
        1, kS, kS + int64_t{2} * kHour + 4, 1, false, true, kMainType,
        [&](playback_media_header_s* header, long size, unsigned char* bytes) {
            if (!removed.exchange(true)) fs::remove_all(middle);
            return data(header, size, bytes);
        },
        [](unsigned, unsigned) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard.Finals().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(heard.Finals(), std::vector<int>{4});
    EXPECT_EQ(heard.Wrong(), 0);
    for (const int s : {0, kSeconds - 1, 2 * kHour, 2 * kHour + 4}) {
        EXPECT_EQ(heard.Video(s, 0), 1) << "second " << s;
    }
}

}  // namespace
}  // namespace orvale::recorder
