// Two engine processes on one drive (a small tmpfs of the test's own): this
// one records a live channel and overwrites; the other (a child process,
// as the converter would be) records into its channel's oldest hour with
// frame times in the past, or exports its channel's oldest hours slowly.
// This process's overwrite passes by the hours the other one writes or has
// an export open on: every second the other recorded is kept, and every
// second its export covered at its open is delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/process.hpp>

#include "recorder/api/MediaRecorder.h"
#include "recorder/store/IndexFile.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/EngineOnSmallDrive.h"
#include "tests/support/IndexedSeconds.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process;

constexpr int64_t kOldestHour = 1733824800;  // 2024-12-10 10:00:00 UTC: the other's channel
constexpr int64_t kNeighbourHours = 3;
constexpr int64_t kNeighbourSeconds = 20;
constexpr int64_t kLiveHour = kOldestHour + 10LL * 3600;  // this process's channel from 20:00
// About 2.4 MB an hour: the drive takes some nine of them.
constexpr int64_t kLiveSeconds = 40;
constexpr int64_t kLiveHours = 16;

class OverwriteNeighbourTest
    : public test::EngineOnSmallDrive<::testing::TestWithParam<const char*>> {
  protected:
    OverwriteNeighbourTest() : EngineOnSmallDrive(32, 4, 4) {}

    fs::path HourFolder(const std::string& channel, int64_t hour) const {
        const int64_t index = (hour - kOldestHour) / 3600;
        const int hh = static_cast<int>(10 + index % 24);
        const int day = static_cast<int>(10 + (10 + index) / 24);
        return mount_ / "KVTRecordData" / channel / "2024" / "12" / std::to_string(day) /
               ((hh < 10 ? "0" : "") + std::to_string(hh));
    }
    std::vector<int64_t> Indexed(const std::string& channel, int64_t hour) const {
        return test::IndexedSeconds(HourFolder(channel, hour) / "0001" /
                                    IndexFile::MakeFileName(hour));
    }

    // Records `count` seconds from each hour of `hours` on `channel`.
    void Record(const std::string& channel, int64_t first, int64_t hours, int64_t count) {
        std::string id = channel;
        IRecorder* recorder = engine_->CreateRecorder(id, schedule_, 0, false);
        ASSERT_NE(recorder, nullptr);
        ASSERT_TRUE(engine_->SetSchedule(schedule_, test::FullSchedule(), {}));
        recorder->SetUseFrameTime(true);
        ASSERT_TRUE(recorder->StartRecording());
        for (int64_t hour = first; hour < first + hours * 3600; hour += 3600) {
            test::PushSecondsPaced(*recorder, hour, count);
        }
        recorder->StopRecording();
        engine_->DeleteRecorder(id);
    }

    test::TempDir neighbourHost_;
    std::string schedule_ = "1";
};

TEST_P(OverwriteNeighbourTest, HoursTheOtherProcessWritesOrExportsStay) {
    const std::string mode = GetParam();
    Record("cam2", kOldestHour, kNeighbourHours, kNeighbourSeconds);
    if (HasFatalFailure()) return;
    // What the export covers at its open.
    std::set<int64_t> covered;
    for (const int64_t hour : {kOldestHour, kOldestHour + 3600}) {
        for (const int64_t t : Indexed("cam2", hour)) covered.insert(t);
    }
    ASSERT_EQ(covered.size(), static_cast<size_t>(2 * kNeighbourSeconds));

    bp::ipstream out;
    bp::opstream in;
    bp::child child(ORVALE_NEIGHBOUR_CHILD, mode, mount_.string(), neighbourHost_.Str(),
                    bp::std_out > out, bp::std_in<in, bp::std_err> bp::null);
    std::string line;
    bool ready = false;
    while (!ready && std::getline(out, line)) ready = line == "ready";
    ASSERT_TRUE(ready) << "the other process ended before it was ready";

    // Overwrite runs again and again meanwhile: the oldest hours are the
    // other process's.
    Record("cam1", kLiveHour, kLiveHours, kLiveSeconds);
    in << "go" << std::endl;
    std::vector<int32_t> failures;
    std::set<int64_t> delivered;
    int marker = 0;
    bool done = false;
    while (!done && std::getline(out, line)) {
        std::istringstream words(line);
        std::string word;
        int64_t value = 0;
        words >> word >> value;
        if (word == "status") failures.push_back(static_cast<int32_t>(value));
        if (word == "second") delivered.insert(value);
        if (word == "end") marker = static_cast<int>(value);
        done = word == "done";
    }
    child.wait();
    ASSERT_TRUE(done) << "the other process failed: " << child.exit_code();

    // Overwrite did run: this process's first hour went, and so did the
    // other's newest hour, which neither held.
    EXPECT_FALSE(fs::exists(HourFolder("cam1", kLiveHour)));
    EXPECT_FALSE(fs::exists(HourFolder("cam2", kOldestHour + 2LL * 3600)));
    if (mode == "record") {
        EXPECT_TRUE(failures.empty()) << "the other process's recorder heard " << failures.size()
                                      << " failures, the first " << failures.front();
        const std::vector<int64_t> stored = Indexed("cam2", kOldestHour);
        for (int64_t t = kOldestHour; t < kOldestHour + kNeighbourSeconds; ++t) {
            EXPECT_NE(std::find(stored.begin(), stored.end(), t), stored.end()) << "lost " << t;
        }
        for (int64_t t = kOldestHour + 600; t < kOldestHour + 640; ++t) {
            EXPECT_NE(std::find(stored.begin(), stored.end(), t), stored.end()) << "lost " << t;
        }
    } else {
        EXPECT_EQ(marker, 3);
        EXPECT_TRUE(
            std::includes(delivered.begin(), delivered.end(), covered.begin(), covered.end()))
            << delivered.size() << " of " << covered.size() << " seconds delivered";
    }
}

INSTANTIATE_TEST_SUITE_P(OtherProcess, OverwriteNeighbourTest,
                         ::testing::Values("record", "export"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace orvale::recorder
