// What a recorder's stop costs in an hour that holds many data files: its
// close reads the hour's folder and indexes (for files no row names any
// more) only when its seconds replaced rows of another file; then the file
// whose seconds all went to the new one goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "recorder/store/UnnamedDataFiles.h"
#include "tests/core/PlaybackEngineFixture.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;

class StopCostTest : public PlaybackEngineFixture {
  protected:
    std::set<std::string> DataFiles() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
            if (entry.path().extension() == ".kvthdt") {
                files.insert(entry.path().filename().string());
            }
        }
        return files;
    }
};

TEST_F(StopCostTest, AStopReadsTheHourOnlyWhenItsSecondsReplacedAnotherFiles) {
    constexpr int kStops = 40;
    const uint64_t before = recorder::UnnamedDataFileLooks();
    for (int i = 0; i < kStops; ++i) {
        Record("cam1", {{kPlayStart + 2 * i, kPlayStart + 2 * i}});
    }
    const std::set<std::string> files = DataFiles();
    ASSERT_EQ(files.size(), static_cast<size_t>(kStops)) << "one data file a recording";
    EXPECT_EQ(recorder::UnnamedDataFileLooks(), before)
        << "stops of recordings that replaced nothing looked at the hour";

    // The first recording's one second stored again: its file is named by
    // no row any more, and the close that replaced it deletes it.
    Record("cam1", {{kPlayStart, kPlayStart}});
    EXPECT_EQ(recorder::UnnamedDataFileLooks(), before + 1);
    const std::set<std::string> after = DataFiles();
    EXPECT_EQ(after.size(), files.size());
    EXPECT_EQ(after.count(*files.begin()), 0U) << "the superseded file stays";
}

}  // namespace
}  // namespace orvale::test
