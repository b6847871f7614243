// Recordings read past what is not there: reverse play over long GOPs (a key
// frame every few seconds, also on a camera clock hours off with frame times
// off), a reverse start inside the lost tail of a cut data file, and exports
// whose range loses an hour or a data file while they run: every key frame
// of a reverse range comes, and an export goes on with what it can read and
// names each second it left out.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "tests/core/RecordedChannelFixture.h"

namespace orvale::recorder {
namespace {

using ReadingPastGapsTest = RecordedChannelFixture;

struct GopCase {
    const char* name;
    Shape shape;
};

class ReverseOverLongGopsTest : public RecordedChannelFixture,
                                public ::testing::WithParamInterface<GopCase> {};

// Reverse at -8 shows each key frame of the range once, newest first.
TEST_P(ReverseOverLongGopsTest, ReverseAtMinus8DeliversEveryKeyFrameOfItsRange) {
    const Shape shape = GetParam().shape;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    RecordThroughEngine(0, kSeconds - 1, shape);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    ReadWithoutEngine();
    Heard heard;
    heard.checkTime = shape.frameTimes;
    // Without frame times the seconds follow the recorder's clock: from the
    // start of the recording on, as many as the camera's.
    const int64_t first = shape.frameTimes ? kS : before;
    const int64_t last = shape.frameTimes ? kS + kSeconds - 1 : after + kSeconds + 5;
    PlayAt(heard, last, first, -8);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    std::vector<int> expected;
    for (int s = kSeconds - 1; s >= 0; --s) {
        if (s % shape.gop == 0) expected.push_back(s);
    }
    EXPECT_EQ(heard.Order(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gops, ReverseOverLongGopsTest,
    ::testing::Values(GopCase{"Gop4s", {4, true, 0}}, GopCase{"Gop10s", {10, true, 0}},
                      GopCase{"Gop4sCameraTwoHoursOffWithoutFrameTimes", {4, false, -7200}},
                      GopCase{"Gop10sCameraTwoHoursOffWithoutFrameTimes", {10, false, -7200}}),
    [](const auto& info) { return std::string(info.param.name); });

// A medium opened paused at a second of the lost tail of a cut data file,
// then played in reverse, plays the seconds before the cut down.
TEST_F(ReadingPastGapsTest, ReverseFromAPausedOpenInTheLostTailOfACutFilePlaysTheSecondsBefore) {
    RecordThroughEngine(0, kSeconds - 1);
    ReadWithoutEngine();
    const Hour hour = [this] {
        Hour found;
        for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
            if (entry.path().extension() == ".kvthdt") found.data = entry.path();
        }
        return found;
    }();
    ASSERT_FALSE(hour.data.empty());
    fs::resize_file(hour.data, hour.VideoFrame(90, 4) + 100);

    Heard heard;
    auto medium = Medium(5);
    std::vector<unsigned> answers;
    std::mutex answersMutex;
    medium->OpenMedia(1, kS + 95, kS + 95, 1, true, false, kMainType, heard.Data(),
                      [&](unsigned, unsigned result) {
                          std::lock_guard lock(answersMutex);
                          answers.push_back(result);
                      });
    for (int tick = 0; tick < 50; ++tick) {
        medium->Process(0);
        nowNs_ += 1'000'000;
    }
    medium->ControlMedia(2, PLAYBACK_CONTROL_PLAY, 0, -8, kMainType,
                         [&](unsigned, unsigned result, unsigned char) {
                             std::lock_guard lock(answersMutex);
                             answers.push_back(result);
                         });
    for (int tick = 0; tick < 400'000; ++tick) {
        for (int wait = 0; wait < 100'000 && medium->IsReadPending(); ++wait) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        medium->Process(0);
        nowNs_ += 1'000'000;
        if (!medium->IsOpened()) break;
    }
    {
        std::lock_guard lock(answersMutex);
        ASSERT_EQ(answers.size(), 2U);
        EXPECT_EQ(answers[1], static_cast<unsigned>(MEDIA_ERROR_NONE));
    }
    EXPECT_EQ(heard.Wrong(), 0);
    std::vector<int> order = heard.Order();
    // The paused open may show the nearest second before the cut first.
    if (!order.empty() && order.front() == 89 && order.size() > 1 && order[1] == 89) {
        order.erase(order.begin());
    }
    std::vector<int> expected;
    for (int s = 89; s >= 0; --s) expected.push_back(s);
    EXPECT_EQ(order, expected);
}

struct VanishCase {
    const char* name;
    bool wholeFolder;  // else the data files of the hour alone
};

class ExportPastVanishedHourTest : public RecordedChannelFixture,
                                   public ::testing::WithParamInterface<VanishCase> {};

// An hour of an export's range loses its files while the export runs: the
// hours after it are delivered whole, the export ends with marker 4, and
// its log names exactly the seconds of that hour, key frame or not.
TEST_P(ExportPastVanishedHourTest, TheLaterHoursAreDeliveredAndTheMissingSecondsNamed) {
    constexpr int kHour = 3600;
    const Shape gop2{2, true, 0};
    RecordThroughEngine(0, kSeconds - 1, gop2);
    RecordThroughEngine(kHour, kHour + 5, gop2);
    RecordThroughEngine(kHour + 20, kHour + 23, gop2);
    RecordThroughEngine(2 * kHour, 2 * kHour + 5, gop2);
    ReadWithoutEngine();
    fs::path middle;
    for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
        if (entry.path().extension() == ".kvtidx" &&
            entry.path().filename().string() == IndexFile::MakeFileName(kS + kHour)) {
            middle = entry.path().parent_path();  // the track folder
        }
    }
    ASSERT_FALSE(middle.empty());

    test::LogCapture log;
    Heard heard;
    std::atomic<bool> removed{false};
    const bool wholeFolder = GetParam().wholeFolder;
    ASSERT_TRUE(ExportWith(heard, kS, kS + int64_t{2} * kHour + 5, [&](const auto&, long) {
        if (removed.exchange(true)) return;
        if (wholeFolder) {
            fs::remove_all(middle.parent_path());
        } else {
            for (const auto& entry : fs::directory_iterator(middle)) {
                if (entry.path().extension() == ".kvthdt") fs::remove(entry.path());
            }
        }
    }));
    EXPECT_EQ(heard.Finals(), std::vector<int>{4});
    EXPECT_EQ(heard.Wrong(), 0);
    for (int s = 0; s < kSeconds; ++s) EXPECT_EQ(heard.Video(s, 0), 1) << "second " << s;
    for (int s = 2 * kHour; s <= 2 * kHour + 5; ++s) {
        for (int f = 0; f < kFrames; ++f) {
            EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
        }
    }
    std::set<int64_t> missing;
    for (int s = kHour; s <= kHour + 5; ++s) missing.insert(kS + s);
    for (int s = kHour + 20; s <= kHour + 23; ++s) missing.insert(kS + s);
    EXPECT_EQ(NamedAsNotExported(log), missing);
}

INSTANTIATE_TEST_SUITE_P(Vanishes, ExportPastVanishedHourTest,
                         ::testing::Values(VanishCase{"HourFolder", true},
                                           VanishCase{"DataFilesOfTheHour", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The hour an export is reading loses its folder under it, with a data
// file of it still to be read: every later hour is still delivered, and the
// log names exactly the seconds of that hour it did not deliver.
TEST_F(ReadingPastGapsTest, AnExportWhoseCurrentHourGoesDeliversEveryLaterHour) {
    constexpr int kHour = 3600;
    RecordThroughEngine(0, 9);
    RecordThroughEngine(kHour, kHour + 29);
    RecordThroughEngine(kHour + 40, kHour + 59);  // a data file of its own
    RecordThroughEngine(2 * kHour, 2 * kHour + 9);
    RecordThroughEngine(3 * kHour, 3 * kHour + 9);
    ReadWithoutEngine();
    const fs::path middle = DriveRoot('D') / "KVTRecordData" / "cam1" / "2024" / "12" / "10" / "11";
    ASSERT_TRUE(fs::exists(middle));

    test::LogCapture log;
    Heard heard;
    std::atomic<bool> removed{false};
    ASSERT_TRUE(ExportWith(heard, kS, kS + int64_t{3} * kHour + 9,
                           [&](const playback_media_header_s& header, long size) {
                               if (header.kind == 1 && size > 0 &&
                                   header.video.time == kS + kHour && !removed.exchange(true)) {
                                   fs::remove_all(middle);
                               }
                           }));
    ASSERT_TRUE(removed);
    EXPECT_EQ(heard.Finals(), std::vector<int>{4});
    EXPECT_EQ(heard.Wrong(), 0);
    for (const int hour : {0, 2 * kHour, 3 * kHour}) {
        for (int s = hour; s <= hour + 9; ++s) {
            for (int f = 0; f < kFrames; ++f) {
                EXPECT_EQ(heard.Video(s, f), 1) << "second " << s << " frame " << f;
            }
        }
    }
    std::set<int64_t> missing;
    for (int s = kHour; s <= kHour + 59; ++s) {
        if ((s < kHour + 30 || s >= kHour + 40) && heard.Video(s, 0) == 0) missing.insert(kS + s);
    }
    EXPECT_FALSE(missing.empty()) << "the hour was read whole before it went";
    EXPECT_EQ(NamedAsNotExported(log), missing);
}

// A data file that lost its second half names in the log every second it
// left out, not only those with a key frame.
TEST_F(ReadingPastGapsTest, AnExportOfACutFileNamesEverySecondItLeftOut) {
    RecordThroughEngine(0, kSeconds - 1, Shape{3, true, 0});
    ReadWithoutEngine();
    Hour hour;
    for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
        if (entry.path().extension() == ".kvthdt") hour.data = entry.path();
    }
    fs::resize_file(hour.data, hour.VideoFrame(90, 4) + 100);
    test::LogCapture log;
    Heard heard;
    ASSERT_TRUE(Export(heard));
    EXPECT_EQ(heard.Finals(), std::vector<int>{4});
    for (int s = 0; s < 90; ++s) EXPECT_EQ(heard.Video(s, 0), 1) << "second " << s;
    std::set<int64_t> missing;
    for (int s = 90; s < kSeconds; ++s) missing.insert(kS + s);
    EXPECT_EQ(NamedAsNotExported(log), missing);
}

}  // namespace
}  // namespace orvale::recorder
