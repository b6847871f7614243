// A drive whose free space is just above one data file, on a small tmpfs of
// the test's own, with an older hour on it that may go: the new hour's data
// file fits, but its index would not. The room the hour asks for covers its
// databases too, so the request is refused for room, the overwrite deletes
// the older hour, and the recording goes on; the drive never rests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/api/MediaRecorder.h"
#include "recorder/store/IndexFile.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/support/EngineOnSmallDrive.h"
#include "tests/support/HeardRecorder.h"
#include "tests/support/IndexedSeconds.h"
#include "tests/support/LogCapture.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldHour = 1733824800;             // 2024-12-10 10:00:00 UTC
constexpr int64_t kNewHour = kOldHour + 2LL * 3600;  // 12:00
constexpr int64_t kSeconds = 30;
// About 3 MB: once gone, the new hour's data file and databases fit.
constexpr int64_t kOldSeconds = 60;
constexpr uint64_t kMiB = 1ULL << 20;
// No minimum kept free: the volume's free space is what the drive offers,
// so the hour's databases cannot spill into a minimum either.
constexpr uint64_t kMinFree = 0;
constexpr uint64_t kDataFile = 4 * kMiB;

class HourRoomOnSmallDriveTest
    : public test::EngineOnSmallDrive<::testing::TestWithParam<uint64_t>> {
  protected:
    HourRoomOnSmallDriveTest() : EngineOnSmallDrive(24, kMinFree / kMiB, kDataFile / kMiB) {}

    fs::path HourFolder(int64_t hour) const {
        return mount_ / "KVTRecordData" / "cam1" / "2024" / "12" / "10" /
               std::to_string((hour - kOldHour) / 3600 + 10);
    }

    // Fills the drive until `free` bytes are left above the minimum.
    void LeaveFree(uint64_t free) {
        const uint64_t available = fs::space(mount_).available;
        ASSERT_GT(available, free);
        const uint64_t filler = (available - kMinFree - free) / 4096 * 4096;
        std::ofstream out(mount_ / "filler", std::ios::binary);
        const std::vector<char> block(1 << 16, 'f');
        for (uint64_t left = filler; left > 0;) {
            const uint64_t part = std::min<uint64_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(part));
            left -= part;
        }
        out.close();
        ASSERT_TRUE(out);
    }

    test::LogCapture log_;
};

// Free space above the minimum: one data file and a little (less than the
// new hour's index database needs).
TEST_P(HourRoomOnSmallDriveTest, RecordingGoesOnAndTheOlderHourGoes) {
    std::string id = "cam1";
    test::HeardStatuses heard;
    IRecorder* recorder = nullptr;
    test::StartHeardRecorder(*engine_, id, heard, recorder);
    ASSERT_FALSE(HasFatalFailure());
    test::PushSecondsPaced(*recorder, kOldHour, kOldSeconds);
    recorder->StopRecording();
    ASSERT_EQ(
        test::IndexedSeconds(HourFolder(kOldHour) / "0001" / IndexFile::MakeFileName(kOldHour))
            .size(),
        static_cast<size_t>(kOldSeconds));

    LeaveFree(kDataFile + GetParam());
    ASSERT_TRUE(recorder->StartRecording());
    test::PushSecondsPaced(*recorder, kNewHour, kSeconds);
    recorder->StopRecording();
    engine_->DeleteRecorder(id);

    EXPECT_EQ(log_.Count("new files go to the other drives"), 0u) << "the drive rested";
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_NO_WRITABLE_DRIVE));
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_NO_FILE));
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_NO_SPACE));
    EXPECT_FALSE(fs::exists(HourFolder(kOldHour))) << "the older hour was not overwritten";
    const std::vector<int64_t> stored =
        test::IndexedSeconds(HourFolder(kNewHour) / "0001" / IndexFile::MakeFileName(kNewHour));
    for (int64_t t = kNewHour; t < kNewHour + kSeconds; ++t) {
        EXPECT_NE(std::find(stored.begin(), stored.end(), t), stored.end()) << "lost " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Slack, HourRoomOnSmallDriveTest, ::testing::Values(100 * 1024, 200 * 1024),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                             return std::to_string(info.param / 1024) + "KiB";
                         });

}  // namespace
}  // namespace orvale::recorder
