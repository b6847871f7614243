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

#include "tests/core/RecordedChannelFixture.h"

namespace orvale::recorder {
namespace {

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

using DamagedRecordingFixture = RecordedChannelFixture;

class DamagedRecordingTest : public RecordedChannelFixture,
                             public ::testing::WithParamInterface<DamageCase> {
  protected:
    void SetUp() override {
        RecordedChannelFixture::SetUp();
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
    ExportWith(heard, kS, kS + int64_t{2} * kHour + 4, [&](const auto&, long) {
        if (!removed.exchange(true)) fs::remove_all(middle);
    });
    EXPECT_EQ(heard.Finals(), std::vector<int>{4});
    EXPECT_EQ(heard.Wrong(), 0);
    for (const int s : {0, kSeconds - 1, 2 * kHour, 2 * kHour + 4}) {
        EXPECT_EQ(heard.Video(s, 0), 1) << "second " << s;
    }
}

}  // namespace
}  // namespace orvale::recorder
