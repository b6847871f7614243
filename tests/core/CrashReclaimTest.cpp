// A recording killed (SIGKILL) mid-hour, in a process of its own, leaves the
// data file it had just made, preallocated and named by no index row: the
// next start of the engine deletes it and nothing else, and every second
// that has an index row still plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "recorder/store/IndexFile.h"
#include "tests/core/PlaybackEngineFixture.h"
#include "tests/support/IndexedSeconds.h"
#include "tests/support/KilledChild.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kHour = kPlayStart;  // what the child records: 10:00:00 to 10:00:29

class CrashReclaimTest : public PlaybackEngineFixture {
  protected:
    // The engine starts only once the child is gone.
    void SetUp() override {
        boost::log::core::get();
        AddDrives({'D'});
    }

    fs::path Track(int hour) const {
        return DriveRoot('D') / "KVTRecordData" / "cam1" / "2024" / "12" / "10" /
               std::to_string(hour) / "0001";
    }
    // The data files of a track folder with their sizes.
    static std::map<std::string, uintmax_t> DataFiles(const fs::path& track) {
        std::map<std::string, uintmax_t> files;
        std::error_code error;
        for (fs::directory_iterator it(track, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            if (it->path().extension() == ".kvthdt") {
                files[it->path().filename().string()] = fs::file_size(it->path());
            }
        }
        return files;
    }
    size_t OpenMarks() const {
        size_t marks = 0;
        for (const auto& entry : fs::directory_iterator(DriveRoot('D') / "KVTRecordData")) {
            if (entry.path().filename().string().rfind(".open-", 0) == 0) ++marks;
        }
        return marks;
    }

    void RecordAndKill() {
        ASSERT_TRUE(
            RunUntilReadyAndKill(ORVALE_CRASH_CHILD, {DriveRoot('D').string(), host_.Str()}))
            << "the recording ended before it could be killed";
    }
};

TEST_F(CrashReclaimTest, TheNextStartDeletesWhatNoRowNamesAndEveryIndexedSecondPlays) {
    RecordAndKill();
    if (HasFatalFailure()) return;
    const auto left = DataFiles(Track(11));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GT(left.begin()->second, 1u << 20) << "preallocated";
    EXPECT_TRUE(
        IndexedSeconds(Track(11) / recorder::IndexFile::MakeFileName(kHour + 3600)).empty());
    const auto kept = DataFiles(Track(10));
    std::vector<int64_t> indexed =
        IndexedSeconds(Track(10) / recorder::IndexFile::MakeFileName(kHour));
    ASSERT_FALSE(indexed.empty());
    ASSERT_FALSE(kept.empty());
    EXPECT_GE(OpenMarks(), 1u);

    StartEngine();
    EXPECT_TRUE(DataFiles(Track(11)).empty());
    EXPECT_EQ(DataFiles(Track(10)), kept) << "a file with index rows was touched";
    EXPECT_EQ(OpenMarks(), 0u);

    // Exported whole: every second with a row, once.
    ASSERT_EQ(Open(1, "cam1", kHour, kHour + 3599, "", false, true), recorder::MEDIA_ERROR_NONE);
    ASSERT_TRUE(sink_.WaitFor([&] {
        const auto all = sink_.All();
        return std::any_of(all.begin(), all.end(),
                           [](const Heard& h) { return h.kind == 1 && h.size == 0; });
    }));
    std::vector<int64_t> played;
    for (const auto& video : sink_.Videos(1)) {
        if (video.key) played.push_back(video.time);
    }
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(played, indexed);
}

}  // namespace
}  // namespace orvale::test
