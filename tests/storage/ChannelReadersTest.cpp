// Finding recorded hours of a channel: the four finders across a gap in time
// and across two drives, ranges that start inside an hour, and times far
// outside the recording.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <list>
#include <set>
#include <string>

#include "recorder/storage/Channel.h"
#include "tests/storage/ChannelFixture.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kDay1;
using test::kGiB;
using test::kHour;

// Hours are counted from the fixture's first day, and rows add seconds to them, so k12 + 5 is
// second 5 of hour 12.
constexpr int64_t k10 = kDay1 + 10 * kHour;
constexpr int64_t k12 = kDay1 + 12 * kHour;
constexpr int64_t k13 = kDay1 + 13 * kHour;
constexpr int64_t k14 = kDay1 + 14 * kHour;
// Each finder gets this profile type; the low-profile test shows that the recorded hours answer to
// it and not to Channel::kLowProfileType.
constexpr uint32_t kMain = 4;

class ChannelReadersTest : public test::ChannelFixture {
  protected:
    // D holds 10:00:00-10:00:20, 12:00:05-12:00:20 and 13:00:10-13:00:20;
    // E holds 13:00:30-13:00:40 and 14:00:00-14:00:10.
    void SetUp() override {
        ChannelFixture::SetUp();
        auto d = AddDrive('D', 50 * kGiB);
        auto e = AddDrive('E', 50 * kGiB);
        // Recording goes through two channels that each see only one drive, so every hour lands on
        // a known drive; hour 13 ends up split, with seconds 10-20 on D and 30-40 on E.
        auto onD = MakeChannel();
        onD->AddDrives({d});
        Record(*onD, k10, k10 + 20);
        Record(*onD, k12 + 5, k12 + 20);
        Record(*onD, k13 + 10, k13 + 20);
        auto onE = MakeChannel();
        onE->AddDrives({e});
        Record(*onE, k13 + 30, k13 + 40);
        Record(*onE, k14, k14 + 10);
        // The channel under test is made last, over both drives, and every test reads through it.
        channel_ = MakeChannel();
        channel_->AddDrives({d, e});
    }

    // "<drive>/<hour>" of a reader, "" for none.
    static std::string Where(const std::shared_ptr<FileReader>& reader) {
        // A null reader becomes the empty string, which the expected columns use for nothing
        // found.
        if (!reader) return "";
        // The folder path is the track folder inside the hour folder, so the parent's name is the
        // hour and a reader prints as D/13.
        return reader->GetDriveName() + "/" +
               reader->GetFolderPath().parent_path().filename().string();
    }

    std::shared_ptr<Channel> channel_;
};

// FindFileReader and FindFileReader2 take the direction from the row; next and previous carry
// their own direction and get false in that argument.
TEST_F(ChannelReadersTest, FindersWalkAcrossAGapAndTwoDrives) {
    const struct {
        const char* name;
        int finder;  // 0 FindFileReader, 1 FindFileReader2, 2 next, 3 previous
        int64_t time;
        bool forward;
        const char* expected;
    } cases[] = {
        {"forward over the empty hour 11", 0, k10 + 1800, true, "D/12"},
        {"backward over the empty hour 11", 0, k12 + 1, false, "D/10"},
        {"backward into the hour before", 0, k12 - 1, false, "D/10"},
        {"the nearer row of two drives, forward", 0, k13 + 25, true, "E/13"},
        {"the nearer row of two drives, backward", 0, k13 + 25, false, "D/13"},
        {"forward from before the drive with the later rows", 1, k13, true, "D/13"},
        {"both profiles, backward", 1, k13 + 35, false, "E/13"},
        {"next is strictly after the second, in its own hour", 2, k12 + 5, true, "D/12"},
        {"next after the hour's last second is the next hour", 2, k12 + 20, true, "D/13"},
        {"next crosses to the other drive within the hour", 2, k13 + 20, true, "E/13"},
        {"next crosses to the other drive's next hour", 2, k13 + 40, true, "E/14"},
        {"previous is strictly before the second, in its own hour", 3, k14 + 10, false, "E/14"},
        {"previous before the hour's first second is the hour before", 3, k14, false, "E/13"},
        {"previous crosses to the other drive within the hour", 3, k13 + 30, false, "D/13"},
        {"previous over the gap", 3, k12 + 5, false, "D/10"},
        {"nothing after the newest hour", 0, k14 + 11, true, ""},
        {"far future backward finds the newest hour", 0, std::numeric_limits<int64_t>::max(), false,
         "E/14"},
        {"from the start of time forward finds the oldest", 0, 1, true, "D/10"},
        {"next of time 0 is nothing", 2, 0, true, ""},
    };
    // SCOPED_TRACE tags each failure with the row's name, so one loop checks all rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<FileReader> reader;
        switch (c.finder) {
            case 0:
                // 3 and 1 are passed alike to every finder; 3 comes back as the reader's media id,
                // as checked below.
                reader = channel_->FindFileReader(3, 1, c.time, kMain, c.forward);
                break;
            case 1:
                reader = channel_->FindFileReader2(3, 1, c.time, kMain, c.forward);
                break;
            case 2:
                reader = channel_->FindNextFileReader(3, 1, c.time, kMain, false);
                break;
            default:
                // Every finder number other than 0-2 lands here, which the table uses as 3.
                reader = channel_->FindPreviousFileReader(3, 1, c.time, kMain, false);
                break;
        }
        // For the row where next crosses drives within the hour, D's last second in hour 13 is k13
        // + 20, so the first second after it is E's k13 + 30, giving E/13.
        EXPECT_EQ(Where(reader), c.expected);
        if (reader) {
            // A found reader carries the media id it was asked with.
            EXPECT_EQ(reader->GetMediaId(), 3u);
        }
    }
}

// Within the hour of the time asked, the next (previous) reader is the one
// of the nearest second recorded after (before) it on any drive, and that
// second is handed out to be opened at; in another hour the reader starts
// at the hour's first (last) data file.
TEST_F(ChannelReadersTest, NextAndPreviousGiveTheSecondWithinTheHour) {
    // at is the second handed back to open at, and 0 where the reader starts at an hour boundary
    // instead.
    const struct {
        bool next;
        int64_t time;
        const char* where;
        int64_t at;
    } cases[] = {
        {true, k13 + 10, "D/13", k13 + 11},  {true, k13 + 20, "E/13", k13 + 30},
        {true, k13 + 40, "E/14", 0},         {false, k13 + 30, "D/13", k13 + 20},
        {false, k13 + 15, "D/13", k13 + 14}, {false, k13 + 10, "D/12", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time - k13) + (c.next ? " next" : " previous"));
        // at starts at -1, so a finder that never writes it fails the check, since every row
        // expects 0 or a real second.
        int64_t at = -1;
        // &at receives the second; the argument before it is left null.
        const auto reader =
            c.next ? channel_->FindNextFileReader(3, 1, c.time, kMain, false, nullptr, &at)
                   : channel_->FindPreviousFileReader(3, 1, c.time, kMain, false, nullptr, &at);
        EXPECT_EQ(Where(reader), c.where);
        // Row {true, k13 + 10}: D holds k13 + 10 to k13 + 20, so the next second is k13 + 11 on D.
        // Row {false, k13 + 10}: nothing in hour 13 comes before it, so the reader is D/12 with at
        // 0.
        EXPECT_EQ(at, c.at);
    }
}

TEST_F(ChannelReadersTest, TheLowProfileFindsNothingInMainOnlyHours) {
    // Only kMain was recorded, so the low profile finds no reader at k10 while kMain at the same
    // time does.
    EXPECT_FALSE(channel_->FindFileReader(3, 1, k10, Channel::kLowProfileType, true));
    EXPECT_TRUE(channel_->FindFileReader(3, 1, k10, kMain, true));
}

TEST_F(ChannelReadersTest, ARangeStartingInsideAnHourIncludesItsLastPartialHour) {
    std::list<std::shared_ptr<IndexFile>> indexes;
    // The range starts half an hour into hour 12, after its seconds 5-20, yet hour 12 is still
    // listed because the hour is partly covered.
    ASSERT_TRUE(channel_->ListIndexFiles(1, k12 + 1800, k13 + 600, indexes));
    ASSERT_EQ(indexes.size(), 3u);  // 12 on D, 13 on D and E
    // The first index is named from the start of hour 12, not from the start of the range.
    EXPECT_EQ(indexes.front()->GetPath().filename(), IndexFile::MakeFileName(k12));

    std::list<std::shared_ptr<MetaDataFile>> metas;
    // The range covers the last half of hour 10 and 100 seconds of hour 11, and only hour 10 has a
    // folder.
    ASSERT_TRUE(channel_->ListMetaDataFiles(1, k10 + 1800, k10 + 3700, metas));
    EXPECT_EQ(metas.size(), 1u);  // hour 11 has no folder

    std::set<int> tracks;
    // Over the second half of hour 13 and the start of hour 14, only track id 1 is found.
    EXPECT_TRUE(channel_->GetTrackIds(k13 + 1800, k14 + 5, tracks));
    EXPECT_EQ(tracks, std::set<int>({1}));

    // E holds k13 + 30 to k13 + 40, so a range that starts at k13 + 35 overlaps it.
    EXPECT_TRUE(channel_->HasRecord(k13 + 35, k13 + 3000));
    EXPECT_TRUE(channel_->HasRecord(k13 + 1800, k14 + 5));
    // This range lies wholly after k13 + 40 and ends before hour 14, so it holds no record.
    EXPECT_FALSE(channel_->HasRecord(k13 + 1800, k13 + 3599));
    // k10 + 21 to k12 + 4 is exactly the gap between D's k10 + 20 and k12 + 5.
    EXPECT_FALSE(channel_->HasRecord(k10 + 21, k12 + 4));
}

TEST_F(ChannelReadersTest, RangesFarOutsideTheRecordingEndAtOnce) {
    std::list<std::shared_ptr<IndexFile>> indexes;
    // From far before any recording up to the largest time, each of the five hour index files is
    // listed once.
    ASSERT_TRUE(channel_->ListIndexFiles(1, std::numeric_limits<int64_t>::min() / 2,
                                         std::numeric_limits<int64_t>::max(), indexes));
    EXPECT_EQ(indexes.size(), 5u);  // D 10, 12, 13 and E 13, 14
    // A range that lies wholly after hour 14, up to the largest time, holds no record.
    EXPECT_FALSE(channel_->HasRecord(k14 + 3600, std::numeric_limits<int64_t>::max()));
}

TEST_F(ChannelReadersTest, ReadJobsGoToTheRecordedDriveOnly) {
    // The test waits for the completion, so that no command outlives it.
    std::promise<void> completed;
    auto future = completed.get_future();
    // The handler posts its call of done onto the fixture's pool instead of calling it inline.
    EXPECT_TRUE(channel_->ReadData("E", [&](unsigned queue, ReadCommandHandler::Done done) {
        boost::asio::post(pool_.IoService(), [queue, done, &completed] {
            done(queue, 0, 0);
            // completed is captured by reference; the bounded wait below keeps it alive until this
            // runs.
            completed.set_value();
        });
    }));
    // The five-second bound makes a lost completion fail the test instead of hanging it.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Q is not a drive of the channel, so ReadData refuses it and logs the line checked next.
    EXPECT_FALSE(channel_->ReadData("Q", [](unsigned, ReadCommandHandler::Done) {}));
    EXPECT_TRUE(test::Logged(log_, "CH[cam1], Failed to find a recording Drive. name = Q"));
    // A missing drive is logged as such, not as a failed read.
    EXPECT_FALSE(test::Logged(log_, "Failed to read a data."));
}

}  // namespace
}  // namespace orvale::recorder
