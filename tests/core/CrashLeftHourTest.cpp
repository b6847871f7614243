// An hour left as a crash leaves it: the recording process is killed while
// its data file is being written, so the hour's last index row has no END,
// and the last second indexed holds records longer than the media's read
// buffers (256 KiB). The next hour was recorded afterwards. Each case
// damages that hour one way (or not at all): an export of both hours ends
// (marker 4 naming the second it could not deliver, or 3 when whole) and
// delivers every other second whole, and playback at speed 1 goes on into
// the next hour.
#include <gtest/gtest.h>

#include "tests/core/RecordedChannelFixture.h"
#include "tests/support/KilledChild.h"

namespace orvale::recorder {
namespace {

constexpr int kHour = 3600;
constexpr int kNextLast = kHour + 4;  // the next hour: seconds 3600 to 3604

struct CrashLeftCase {
    const char* name;
    std::function<void(const Hour&)> damage;
    std::set<int> lost;  // seconds the export cannot deliver
    int exportMarker;
};

// The length field of the record of frame 1 of the last second.
void HugeLength(const Hour& hour) {
    const uint64_t record = hour.VideoFrame(kCrashLeftLast, 1);
    const uint32_t length = 0x7FFFFFF0;
    std::vector<uint8_t> bytes(sizeof length);
    std::memcpy(bytes.data(), &length, sizeof length);
    WriteAt(hour.data, record + offsetof(record_header_s, payloadLength), bytes);
}

const CrashLeftCase kCases[] = {
    {"Whole", [](const Hour&) {}, {}, 3},
    {"ARecordLengthPastTheFile", &HugeLength, {kCrashLeftLast}, 4},
};

class CrashLeftHourTest : public RecordedChannelFixture,
                          public ::testing::WithParamInterface<CrashLeftCase> {
  protected:
    void SetUp() override {
        AddDrives({'D'});
        RecordAndKill();
        if (HasFatalFailure()) return;
        StartEngine();
        RecordThroughEngine(kHour, kNextLast);
        ReadWithoutEngine();
        readBufferSize_ = 256 * 1024;
        const fs::path track =
            DriveRoot('D') / "KVTRecordData" / "cam1" / "2024" / "12" / "10" / "10" / "0001";
        for (const auto& entry : fs::directory_iterator(track)) {
            if (entry.path().extension() == ".kvthdt") hour_.data = entry.path();
            if (entry.path().extension() == ".kvtidx") hour_.index = entry.path();
        }
        ASSERT_FALSE(hour_.data.empty());
        ASSERT_EQ(test::CountHourRows(hour_.index.string(),
                                      "SELECT count(*) FROM T_INDEX WHERE END = 0 AND UTC = "
                                      "(SELECT max(UTC) FROM T_INDEX) AND UTC = " +
                                          std::to_string(kS + kCrashLeftLast)),
                  1)
            << "the last second indexed is the big one, in a file never closed";
    }

    void RecordAndKill() {
        ASSERT_TRUE(test::RunUntilReadyAndKill(
            ORVALE_CRASH_CHILD, {DriveRoot('D').string(), host_.Str(), "big-last-second"}))
            << "the recording ended before it could be killed";
    }

    bool Lost(int second) const { return GetParam().lost.count(second) != 0; }

    // Every frame of the seconds of both hours but the lost ones came once.
    void ExpectDelivered(Heard& heard, bool audio) const {
        for (int s = 0; s <= kNextLast; s = s == kCrashLeftLast ? kHour : s + 1) {
            if (Lost(s)) continue;
            for (int f = 0; f < kFrames; ++f) {
                EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
                if (audio) {
                    EXPECT_EQ(heard.Audio(s, f), 1) << "second " << s << " frame " << f;
                }
            }
        }
    }

    Hour hour_;
};

TEST_P(CrashLeftHourTest, AnExportEndsAndNamesWhatItCouldNotDeliver) {
    GetParam().damage(hour_);
    test::LogCapture log;
    Heard heard;
    heard.videoSize = &CrashLeftFrameSize;
    ASSERT_TRUE(Export(heard, 0, kNextLast)) << "no final header";
    EXPECT_EQ(heard.Finals(), std::vector<int>{GetParam().exportMarker});
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    ExpectDelivered(heard, true);
    std::set<int64_t> lost;
    for (const int s : GetParam().lost) lost.insert(kS + s);
    EXPECT_EQ(NamedAsNotExported(log), lost);
}

TEST_P(CrashLeftHourTest, PlaybackAtSpeed1GoesOnIntoTheNextHour) {
    GetParam().damage(hour_);
    Heard heard;
    heard.videoSize = &CrashLeftFrameSize;
    PlayAt(heard, kS, kS + kNextLast, 1);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    ExpectDelivered(heard, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashLeftHourTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::recorder
