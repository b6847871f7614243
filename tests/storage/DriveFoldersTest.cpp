// The recording folder tree of a drive: paths, walks past stray entries,
// listings and removals.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/HostFolder.h"
#include "recorder/storage/Drive.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

// kTime lies 1800 seconds into the hour that starts at kNewest, so both map to the same hour
// folder.
constexpr int64_t kTime = 1709649000;           // 2024-03-05 14:30:00 UTC
// kOldest and kNewest are the hour starts that the walk test expects from the valid hour folders
// it makes.
constexpr int64_t kOldest = 1672635600;         // 2023-01-02 05:00:00 UTC
constexpr int64_t kNewest = 1709647200;         // 2024-03-05 14:00:00 UTC
// kLastHourOfJan + 3600 is the first hour of the next month, which the removal test uses to probe
// that month's folder.
constexpr int64_t kLastHourOfJan = 1706742000;  // 2024-01-31 23:00:00 UTC

// Each test gets its own host folder and one allocated fixed drive D backed by host/d, and the
// channel folders live under the drive's root.
class DriveFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The host folder is set before the drive is made and cleared in TearDown, so no later
        // test sees it.
        platform::SetHostFolder(host_.Str());
        fs::create_directories(host_.Path() / "d");
        volumes_->AddFixed('D', (host_.Path() / "d").string(), 100 * test::kGiB, test::kGiB);
        drive_ = MakeDrive({"D", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_ALLOCATE, 11}, 0);
    }
    void TearDown() override { platform::SetHostFolder(""); }

    // Paths given to Folders and File are relative to this channel folder.
    fs::path Channel(const std::string& id = "cam1") const { return drive_->GetChannelPath(id); }
    // Creates folders below the channel folder, "2024/03/05/14" and the like.
    void Folders(std::initializer_list<const char*> paths, const std::string& id = "cam1") {
        // create_directories makes each missing level, so an hour path also creates its year,
        // month and day folders.
        for (const char* path : paths) fs::create_directories(Channel(id) / path);
    }
    void File(const char* path) {
        fs::create_directories((Channel() / path).parent_path());
        // A regular file with a valid folder name lets the tests check that walks skip anything
        // that is not a folder.
        test::WriteFile(Channel() / path, "x");
    }

    test::TempDir host_;
    test::LogCapture log_;
    test::InstalledFakeVolumes volumes_;
    std::shared_ptr<Drive> drive_;
};

TEST_F(DriveFoldersTest, PathsFollowTheUtcCalendar) {
    ::setenv("TZ", "Asia/Seoul", 1);  // the local zone must not matter
    const fs::path root = host_.Path() / "d" / "KVTRecordData";
    // Track ids are zero-padded to four digits, and 10000 already has five, so it stays as it is.
    EXPECT_EQ(drive_->GetTrackPath("cam1", kTime, 7), root / "cam1/2024/03/05/14/0007");
    EXPECT_EQ(drive_->GetTrackPath("cam1", kTime, 10000), root / "cam1/2024/03/05/14/10000");
    EXPECT_EQ(drive_->GetYearPath("cam1", kTime), root / "cam1/2024");
    EXPECT_EQ(drive_->GetMonthPath("cam1", kTime), root / "cam1/2024/03");
    EXPECT_EQ(drive_->GetDayPath("cam1", kTime), root / "cam1/2024/03/05");

    // The overwrite asks with the very text that writers and readers register.
    const std::string key = drive_->GetHourKey("cam1", kTime);
    // The hour key is the hour folder's full path as text.
    EXPECT_EQ(key, (root / "cam1/2024/03/05/14").string());
    const fs::path track = drive_->GetTrackPath("cam1", kTime, 7);
    // Both helpers cut back to the hour folder, one from a track folder and one from a file inside
    // it, and must give the same text.
    EXPECT_EQ(HourFolderKeyOfTrackFolder(track), key);
    EXPECT_EQ(HourFolderKeyOfFile(track / "20240305140000.kvtidx"), key);
    ::unsetenv("TZ");
}

TEST_F(DriveFoldersTest, OldestAndNewestHourPassOverStrayEntries) {
    // Of these, only hours 05 and 07 of the earliest valid day and hours 09 and 14 of the latest
    // are real hour folders; the rest are skipped for a wrong name, extra digits or characters, an
    // impossible date, or empty levels.
    Folders({"lost+found/2020/01/01/01",  // not a year
             "20231/01/01/01",            // five digits
             "2022",                      // empty year
             "2023/01/00/03",             // no day 0
             "2023/01/01",                // empty day
             "2023/01/02/05/0001", "2023/01/02/07", "2023/13/01/01", "2024/03/05/09",
             "2024/03/05/14/0007", "2024/03/05/15x",
             "2024/11/31/10",  // November has 30 days
             "2024/12"});      // empty month
    // These are files named like a year and an hour; counted as folders, 2025 would win the newest
    // year and 16 would beat hour 14.
    File("2025");
    File("2024/03/05/16");
    EXPECT_EQ(drive_->GetOldestTime("cam1"), kOldest);
    EXPECT_EQ(drive_->GetNewestTime("cam1"), kNewest);

    // A channel with no folder, or with only empty year and month levels, gives 0 for both ends.
    EXPECT_EQ(drive_->GetOldestTime("cam2"), 0);  // no folder
    Folders({"2024/01", "2023"}, "cam2");
    EXPECT_EQ(drive_->GetOldestTime("cam2"), 0);  // only empty levels
    EXPECT_EQ(drive_->GetNewestTime("cam2"), 0);
}

// The walk the overwrite takes, oldest first, passes over the same debris.
TEST_F(DriveFoldersTest, DaysAndHoursAreListedOldestFirstPastStrayEntries) {
    Folders({"lost+found/2020/01/01/01", "2023/01/00/03", "2023/01/01", "2024/03/05/14/0007",
             "2024/03/05/09", "2024/03/05/15x", "2023/12/31/23", "2024/01/01/00", "2024/11/31/10",
             "2024/02/29/05"});
    File("2024/03/05/16");
    constexpr int64_t kNewYearsEve = 1703980800;  // 2023-12-31 00:00:00 UTC
    constexpr int64_t kNewYear = kNewYearsEve + 86400;
    constexpr int64_t kLeapDay = 1709164800;  // 2024-02-29 00:00:00 UTC
    constexpr int64_t kMarch5 = 1709596800;
    struct Day {
        int64_t day;
        std::vector<int64_t> hours;
    };
    const std::vector<Day> expected{{kNewYearsEve, {kNewYear - 3600}},
                                    {kNewYear, {kNewYear}},
                                    {kLeapDay, {kLeapDay + 5 * 3600}},
                                    {kMarch5, {kMarch5 + 9 * 3600, kMarch5 + 14 * 3600}}};
    // -1 lies before every day, and each day found becomes the next bound, so the loop walks the
    // days in order.
    int64_t after = -1;  // from the oldest on
    for (const Day& day : expected) {
        // The day returned is the first one strictly after the day of the bound, with that day's
        // valid hours in ascending order.
        const auto found = drive_->FirstDayAfter("cam1", after);
        ASSERT_TRUE(found) << day.day;
        EXPECT_EQ(found->day, day.day);
        EXPECT_EQ(found->hours, day.hours) << day.day;
        after = found->day;
    }
    // Nothing follows the last day.
    EXPECT_FALSE(drive_->FirstDayAfter("cam1", after));
    // Any time of a day stands for that day.
    EXPECT_EQ(drive_->FirstDayAfter("cam1", kNewYearsEve + 5 * 3600)->day, kNewYear);
    EXPECT_FALSE(drive_->FirstDayAfter("cam2", -1));
}

TEST_F(DriveFoldersTest, TrackListingCountsNumberedFoldersOnly) {
    // 0001, 0007 and 10000 count as ids; 007, abcd and a number too large for int do not, and 0009
    // below is a file.
    Folders({"2024/03/05/14/0001", "2024/03/05/14/0007", "2024/03/05/14/10000", "2024/03/05/14/007",
             "2024/03/05/14/abcd", "2024/03/05/14/99999999999999999999"});
    File("2024/03/05/14/0009");
    // The set starts with 3 to show that ListTrackIds adds to it rather than clearing it.
    std::set<int> tracks{3};
    drive_->ListTrackIds(drive_->GetHourPath("cam1", kTime), tracks);
    EXPECT_EQ(tracks, (std::set<int>{1, 3, 7, 10000}));
    // A missing hour folder leaves the set unchanged and logs no error.
    drive_->ListTrackIds(drive_->GetHourPath("cam1", kTime + 3600), tracks);  // missing hour
    EXPECT_EQ(tracks.size(), 4u);
    EXPECT_TRUE(log_.LinesFrom(common::kLogError).empty());
}

TEST_F(DriveFoldersTest, ChannelListingIsSortedFoldersOnly) {
    Folders({"2024"}, "cam2");
    fs::create_directories(Channel("cam1"));
    // A folder name with a backslash is left out of the listing.
    fs::create_directories(drive_->GetRootPath() / "a\\b");  // not an id the engine accepts
    test::WriteFile(drive_->GetRootPath() / "operation.kvtdb", "");
    // The vector starts with x to show that the listing appends; channel names follow it sorted,
    // and the root's file is left out.
    std::vector<std::string> channels{"x"};
    drive_->ListChannels(channels);
    EXPECT_EQ(channels, (std::vector<std::string>{"x", "cam1", "cam2"}));

    EXPECT_TRUE(drive_->HasChannelFolder("cam1"));
    // HasChannelFolder holds for an empty channel folder, while ChannelHasFolders needs a folder
    // inside it.
    EXPECT_FALSE(drive_->ChannelHasFolders("cam1"));
    EXPECT_TRUE(drive_->ChannelHasFolders("cam2"));
    EXPECT_FALSE(drive_->HasChannelFolder("cam3"));
    EXPECT_FALSE(drive_->ChannelHasFolders("cam3"));
}

TEST_F(DriveFoldersTest, RemovingTheLastHourOfAMonthRemovesEmptiedDateFolders) {
    Folders({"2024/01/31/23/0001", "2024/01/31/22", "2024/02/01/00"});
    // Removing an hour leaves its day folder in place, and RemoveEmptyFolder returns true even
    // though the day still holds hour 22.
    drive_->RemoveHour("cam1", kLastHourOfJan);
    EXPECT_FALSE(fs::exists(drive_->GetHourPath("cam1", kLastHourOfJan)));
    EXPECT_TRUE(drive_->RemoveEmptyFolder("cam1", kLastHourOfJan));
    EXPECT_TRUE(drive_->DayHasFolders("cam1", kLastHourOfJan));  // hour 22 remains

    drive_->RemoveHour("cam1", kLastHourOfJan - 3600);
    // With hour 22 gone the day is empty, and then the month, so both are removed; the year stays
    // because it still holds February.
    EXPECT_TRUE(drive_->RemoveEmptyFolder("cam1", kLastHourOfJan));
    EXPECT_FALSE(fs::exists(drive_->GetDayPath("cam1", kLastHourOfJan)));
    EXPECT_FALSE(fs::exists(drive_->GetMonthPath("cam1", kLastHourOfJan)));
    EXPECT_TRUE(drive_->YearHasFolders("cam1", kLastHourOfJan));  // February remains
    EXPECT_FALSE(drive_->MonthHasFolders("cam1", kLastHourOfJan));
    EXPECT_TRUE(drive_->MonthHasFolders("cam1", kLastHourOfJan + 3600));
    const std::string removed = "Drive[D], RemoveEmptyFolder Path = \"" + Channel().string();
    const auto lines = log_.LinesFrom(common::kLogInfo);
    // The info lines are the two hour removals, then the day, then the month.
    ASSERT_EQ(lines.size(), 4u);  // two hours, the day, the month
    EXPECT_TRUE(test::EndsWith(lines[2].text, removed + "/2024/01/31\""));
    EXPECT_TRUE(test::EndsWith(lines[3].text, removed + "/2024/01\""));

    drive_->RemoveHour("cam1", kTime);  // missing: nothing happens
    // RemoveChannel removes the channel folder and keeps the drive's root.
    drive_->RemoveChannel("cam1");
    EXPECT_FALSE(fs::exists(Channel()));
    EXPECT_TRUE(fs::is_directory(drive_->GetRootPath()));
}

}  // namespace
}  // namespace orvale::recorder
