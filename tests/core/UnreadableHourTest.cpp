// Three hours recorded through MediaRecorder, the middle one's index made
// unreadable one way per case (a damaged page of either table, its header
// page zeroed, the file cut to nothing, another process holding it): an
// export of the three delivers the other two whole, ends with marker 4 and
// names the middle hour's seconds (as far as its index lists them, else
// the hour); playback at speed 1 passes the hour by too. Undamaged, the
// export is whole with marker 3.
#include <gtest/gtest.h>

#include "tests/core/RecordedChannelFixture.h"
#include "tests/support/KilledChild.h"

namespace orvale::recorder {
namespace {

constexpr int kHour = 3600;
constexpr int kLastSecond = 2 * kHour + 9;

// What the export's "Seconds not exported" line names.
enum class Named { kNothing, kRecordedSeconds, kWholeHour };

struct UnreadableCase {
    const char* name;
    std::function<void(const fs::path& index)> damage;
    bool held;  // another process holds the index while the hours are read
    Named named;
    int exportMarker;
};

// The offset and size of a leaf page of `table`: its root when that is a
// leaf, else the root's right-most child (and so on down).
std::pair<uint64_t, uint32_t> LeafPage(const fs::path& index, const std::string& table) {
    SQLite::Database db = test::HourDatabase(index.string());
    uint64_t page = static_cast<uint64_t>(
        db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'")
            .getInt64());
    const auto size = static_cast<uint32_t>(db.execAndGet("PRAGMA page_size").getInt());
    std::ifstream file(index, std::ios::binary);
    for (;;) {
        std::vector<unsigned char> bytes(size);
        file.seekg(static_cast<std::streamoff>((page - 1) * size));
        file.read(reinterpret_cast<char*>(bytes.data()), size);
        const size_t header = page == 1 ? 100 : 0;  // the file header comes first
        if (bytes[header] != 0x05) break;           // not an interior table page
        page = (uint64_t{bytes[header + 8]} << 24) | (uint64_t{bytes[header + 9]} << 16) |
               (uint64_t{bytes[header + 10]} << 8) | bytes[header + 11];
    }
    return {(page - 1) * size, size};
}

std::function<void(const fs::path&)> LeafOf(const char* table, bool random) {
    return [table, random](const fs::path& index) {
        const auto [offset, size] = LeafPage(index, table);
        std::vector<uint8_t> bytes(size, 0);
        uint32_t x = 0x2545F491u;
        for (auto& b : bytes) {
            x = x * 1664525u + 1013904223u;
            if (random) b = static_cast<uint8_t>(x >> 24);
        }
        WriteAt(index, offset, bytes);
    };
}

const UnreadableCase kCases[] = {
    {"Undamaged", [](const fs::path&) {}, false, Named::kNothing, 3},
    {"IndexLeafPageRandom", LeafOf("T_INDEX", true), false, Named::kRecordedSeconds, 4},
    {"IndexLeafPageZeroed", LeafOf("T_INDEX", false), false, Named::kRecordedSeconds, 4},
    {"DualTrackPageRandom", LeafOf("T_DUALTRACKINDEX", true), false, Named::kRecordedSeconds, 4},
    {"HeaderPageZeroed",
     [](const fs::path& index) { WriteAt(index, 0, std::vector<uint8_t>(4096, 0)); }, false,
     Named::kWholeHour, 4},
    {"CutToNothing", [](const fs::path& index) { fs::resize_file(index, 0); }, false,
     Named::kWholeHour, 4},
    {"HeldByAnotherProcess", [](const fs::path&) {}, true, Named::kWholeHour, 4},
};

class UnreadableHourTest : public RecordedChannelFixture,
                           public ::testing::WithParamInterface<UnreadableCase> {
  protected:
    void SetUp() override {
        RecordedChannelFixture::SetUp();
        RecordThroughEngine(0, 9);
        RecordThroughEngine(kHour, kHour + 9);
        RecordThroughEngine(2 * kHour, kLastSecond);
        ReadWithoutEngine();
        const fs::path index = DriveRoot('D') / "KVTRecordData" / "cam1" / "2024" / "12" / "10" /
                               "11" / "0001" / IndexFile::MakeFileName(kS + kHour);
        ASSERT_TRUE(fs::exists(index));
        GetParam().damage(index);
        if (GetParam().held) {
            holder_ = std::make_unique<test::ReadyChild>(ORVALE_HOLD_HOUR_CHILD,
                                                         std::vector<std::string>{index.string()});
            ASSERT_TRUE(holder_->Ready()) << "the other process could not hold the hour";
        }
    }
    void TearDown() override {
        holder_.reset();
        RecordedChannelFixture::TearDown();
    }

    bool MiddleLost() const { return GetParam().named != Named::kNothing; }

    // Every frame of the seconds recorded, but the middle hour's when it
    // cannot be read, came once.
    void ExpectDelivered(Heard& heard, bool audio) const {
        for (int s = 0; s <= kLastSecond; s += s % kHour == 9 ? kHour - 9 : 1) {
            if (s / kHour == 1 && MiddleLost()) continue;
            for (int f = 0; f < kFrames; ++f) {
                EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
                if (audio) {
                    EXPECT_EQ(heard.Audio(s, f), 1) << "second " << s << " frame " << f;
                }
            }
        }
    }

    std::unique_ptr<test::ReadyChild> holder_;
};

// Any profile type but the low one's exports (and so names) the main
// profile's seconds.
TEST_P(UnreadableHourTest, AnExportDeliversTheOtherHoursAndNamesTheHourItCouldNotRead) {
    std::set<int64_t> named;
    const int64_t hour = kS + kHour;
    switch (GetParam().named) {
        case Named::kNothing:
            break;
        case Named::kRecordedSeconds:
            for (int64_t s = hour; s <= hour + 9; ++s) named.insert(s);
            break;
        case Named::kWholeHour:
            for (int64_t s = hour; s < hour + kHour; ++s) named.insert(s);
            break;
    }
    for (const uint32_t profileType : {kMainType, uint32_t{2}}) {
        SCOPED_TRACE(testing::Message() << "profile type " << profileType);
        test::LogCapture log;
        Heard heard;
        ASSERT_TRUE(Export(heard, 0, kLastSecond, profileType)) << "no final header";
        EXPECT_EQ(heard.Finals(), std::vector<int>{GetParam().exportMarker});
        EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
        ExpectDelivered(heard, true);
        EXPECT_EQ(NamedAsNotExported(log), named);
        RetireMedia();
    }
}

TEST_P(UnreadableHourTest, PlaybackAtSpeed1PassesTheHourBy) {
    Heard heard;
    PlayAt(heard, kS, kS + kLastSecond, 1);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    ExpectDelivered(heard, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableHourTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::recorder
