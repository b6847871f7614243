/*
 * Tests IndexFile, the per-hour SQLite index of a recording track, against real database files in
 * a temporary host folder. Each test opens an hour through the fixture and writes batches of
 * seconds with WriteSeconds. It then checks the tables through separate connections from
 * test::HourDatabase, or through reader methods such as FindIndexRow, ReadTimeline and the
 * record-bound queries. Helpers build the rows and flags a batch needs, dump tables as text, and
 * work out timeline change points by decoding every row, which the change-list reads must match.
 * Later tests damage files, drop tables or hold locks from another connection to see how the
 * writer recovers or fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/HostFolder.h"
#include "recorder/storage/FolderInUseContainer.h"
#include "recorder/store/IndexFile.h"
#include "recorder/store/TimelineColumns.h"
#include "tests/support/HourDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kHour = 1706742000;  // 2024-01-31 23:00:00 UTC

// Returns the first column of the first result row as an int, so it serves both count(*) and
// min/max queries. It opens a new connection on each call, so it sees whatever the IndexFile under
// test has committed.
int Count(const fs::path& file, const std::string& sql) {
    SQLite::Database db = test::HourDatabase(file.string());
    return db.execAndGet(sql).getInt();
}

// Sets only the time and the three flag words; every other field, including end, keeps the
// struct's default.
timeline_flags_s Flags(int64_t time, uint32_t event, uint32_t analytics = 0, uint32_t audio = 0) {
    timeline_flags_s flags;
    flags.time = time;
    flags.eventBits = event;
    flags.analyticsBits = analytics;
    flags.audioBits = audio;
    return flags;
}

// Only the key time, offset and size are set; the data file name is passed separately to
// WriteSeconds.
index_row_s Row(int64_t time, uint64_t offset, uint32_t size) {
    index_row_s row;
    row.keyTime = time;
    row.keyOffset = offset;
    row.keySize = size;
    return row;
}

// Makes `db` what an older build makes: no change list, view or triggers.
void DropChangeList(SQLite::Database& db) {
    // Trigger names are collected into a vector before any DROP runs, so no drop changes
    // sqlite_master while the SELECT over it is still stepping. Every trigger in the database
    // goes, not only those on T_TIMELINE.
    std::vector<std::string> triggers;
    SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
    while (query.executeStep()) triggers.push_back(query.getColumn(0).getString());
    for (const std::string& name : triggers) db.exec("DROP TRIGGER [" + name + "]");
    db.exec("DROP VIEW IF EXISTS [V_TIMELINE_CHANGE]");
    db.exec("DROP TABLE IF EXISTS [T_TIMELINE_CHANGE]");
}

// Each test gets its own TempDir as host folder, so templates and hour files never leak between
// tests; TearDown clears the host folder again.
class IndexFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        ASSERT_TRUE(IndexFile::CreateTemplate());
        fs::create_directories(Track());
    }
    void TearDown() override { platform::SetHostFolder(""); }

    fs::path Track() const {
        return host_.Path() / "rec" / "cam1" / "2024" / "01" / "31" / "23" / "0001";
    }
    // The file name always comes from kHour, even when OpenHour is given another time, so tests
    // with an "unseen" time still open this same path.
    fs::path HourPath() const { return Track() / IndexFile::MakeFileName(kHour); }

    // EXPECT rather than ASSERT: a failed Open is reported, but the object is still returned so
    // that tests can query it for damage state.
    std::shared_ptr<IndexFile> OpenHour(int64_t time = kHour) {
        auto file = std::make_shared<IndexFile>(HourPath(), folders_);
        EXPECT_TRUE(file->Open(time));
        return file;
    }

    // Writes seconds [from, to] of one profile with the given flags, key frames every second.
    void Write(IndexFile& file, int profile, int64_t from, int64_t to, uint32_t event,
               const std::string& dataFile = "20240131230000.kvthdt") {
        // Each second gets offset (t - kHour) * 4096 and size 1000. For t = kHour + 12 that gives
        // 49152, which WrittenSecondsLandInTheirProfileTables reads back as 12 * 4096.
        std::vector<dual_track_row_s> seconds;
        std::vector<index_row_s> rows;
        std::vector<timeline_flags_s> timeline;
        for (int64_t t = from; t <= to; ++t) {
            seconds.push_back({t, false, false});
            rows.push_back(Row(t, static_cast<uint64_t>(t - kHour) * 4096, 1000));
            timeline.push_back(Flags(t, event));
        }
        ASSERT_TRUE(file.WriteSeconds(profile, seconds, rows, dataFile, timeline));
    }

    test::TempDir host_;
    std::shared_ptr<FolderInUseContainer> folders_ = FolderInUseContainer::Create();
};

// The template is compared byte for byte in its CREATE text, tabs included, and in its total file
// size. A change to any column, to the spacing or to the page layout breaks this test.
TEST_F(IndexFileTest, TemplateHasTheExactSchemaAndSize) {
    const fs::path path = IndexFile::TemplatePath();
    EXPECT_EQ(fs::file_size(path), 307200u);
    SQLite::Database db = test::HourDatabase(path.string());
    auto sql = [&](const char* table) {
        SQLite::Statement query(db, "SELECT sql FROM sqlite_master WHERE name = ?");
        query.bind(1, table);
        return query.executeStep() ? query.getColumn(0).getString() : std::string();
    };
    EXPECT_EQ(sql("T_VER"), "CREATE TABLE [T_VER]( \t\t\t\t\t[VER]INTEGER \t\t\t\t\t)");
    EXPECT_EQ(sql("T_INDEX"),
              "CREATE TABLE [T_INDEX]( \t\t\t\t\t[UTC]INTEGER \t\t\t\t\t,[NAME]VARCHAR(255) "
              "\t\t\t\t\t,[OFFSET]INTEGER \t\t\t\t\t,[SIZE]INTEGER \t\t\t\t\t,[END] BOOLEAN "
              "\t\t\t\t\t,[ENDOFFSET] INTEGER \t\t\t\t\t,[ENDTIME] INTEGER \t\t\t\t\t,CONSTRAINT "
              "[PK_T_INDEX] PRIMARY KEY ([UTC]) \t\t\t\t\t)");
    EXPECT_EQ(sql("T_LOWINDEX"),
              "CREATE TABLE [T_LOWINDEX]( \t\t\t\t\t[UTC]INTEGER \t\t\t\t\t,[NAME]VARCHAR(255) "
              "\t\t\t\t\t,[OFFSET]INTEGER \t\t\t\t\t,[SIZE]INTEGER \t\t\t\t\t,[END] BOOLEAN "
              "\t\t\t\t\t,[ENDOFFSET] INTEGER \t\t\t\t\t,[ENDTIME] INTEGER \t\t\t\t\t,CONSTRAINT "
              "[PK_T_LOWINDEX] PRIMARY KEY ([UTC]) \t\t\t\t\t)");
    EXPECT_EQ(sql("T_DUALTRACKINDEX"),
              "CREATE TABLE [T_DUALTRACKINDEX]( \t\t\t\t\t[UTC]INTEGER \t\t\t\t\t,[HIGH]BOOLEAN "
              "\t\t\t\t\t,[LOW]BOOLEAN \t\t\t\t\t,CONSTRAINT [PK_T_DUALTRACKINDEX] PRIMARY KEY "
              "([UTC]) \t\t\t\t\t)");
    EXPECT_EQ(
        sql("T_TIMELINE"),
        "CREATE TABLE [T_TIMELINE]( \t\t\t\t\t[UTC]INTEGER \t\t\t\t\t,[End]BOOLEAN "
        "\t\t\t\t\t,[VIDEOLOSS]BOOLEAN \t\t\t\t\t,[ALARM]BOOLEAN \t\t\t\t\t,[MOTION]BOOLEAN "
        "\t\t\t\t\t,[MANUAL]BOOLEAN \t\t\t\t\t,[CONTINUOUS]BOOLEAN \t\t\t\t\t,[IV]BOOLEAN "
        "\t\t\t\t\t,[AUDIODETECT]BOOLEAN \t\t\t\t\t,[ARB]BOOLEAN \t\t\t\t\t,[ENCRYPTED]BOOLEAN "
        "\t\t\t\t\t,[USERDEFINED]BOOLEAN \t\t\t\t\t,[DEFOCUSED]BOOLEAN "
        "\t\t\t\t\t,[FOGDETECTION]BOOLEAN "
        "\t\t\t\t\t,[AUDIOANALYTICS]BOOLEAN \t\t\t\t\t,[PASSING]BOOLEAN "
        "\t\t\t\t\t,[ENTERING]BOOLEAN "
        "\t\t\t\t\t,[EXITING]BOOLEAN \t\t\t\t\t,[APPEARING]BOOLEAN "
        "\t\t\t\t\t,[DISAPPEARING]BOOLEAN "
        "\t\t\t\t\t,[SCENECHANGE]BOOLEAN \t\t\t\t\t,[TRACKING]BOOLEAN "
        "\t\t\t\t\t,[FACEDETECTION]BOOLEAN "
        "\t\t\t\t\t,[NORMAL]BOOLEAN \t\t\t\t\t,[INTRUSION]BOOLEAN \t\t\t\t\t,[LOITERING]BOOLEAN "
        "\t\t\t\t\t,[SCREAM]BOOLEAN \t\t\t\t\t,[GUNSHOT]BOOLEAN \t\t\t\t\t,[EXPLOSION]BOOLEAN "
        "\t\t\t\t\t,[GLASSBREAK]BOOLEAN \t\t\t\t\t,[TEMPERATURE]BOOLEAN \t\t\t\t\t,[SHOCK]BOOLEAN "
        "\t\t\t\t\t,CONSTRAINT [PK_T_TIMELINE] PRIMARY KEY ([UTC]) \t\t\t\t\t)");
    EXPECT_EQ(sql("T_TIMELINE_CHANGE"),
              "CREATE TABLE [T_TIMELINE_CHANGE]([UTC]INTEGER, CONSTRAINT [PK_T_TIMELINE_CHANGE] "
              "PRIMARY KEY ([UTC]))");
    // Three triggers on T_TIMELINE and the V_TIMELINE_CHANGE view are what keep T_TIMELINE_CHANGE
    // up to date as rows change.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                            "tbl_name = 'T_TIMELINE'")
                  .getInt(),
              3);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'V_TIMELINE_CHANGE'")
                  .getInt(),
              1);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM T_VER").getInt(), 1);
}

// A template an older build left in place lacks the change list: the start
// replaces it, and the hours made from then on list their changes.
TEST_F(IndexFileTest, AnOlderTemplateIsReplacedByOneListingTimelineChanges) {
    // The template is made to look like one an older build left: the change list is dropped,
    // VACUUM shrinks the file, and the resize restores the expected size. After that, only the
    // missing table tells it apart from a current template.
    const fs::path path = IndexFile::TemplatePath();
    {
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
        DropChangeList(db);
        db.exec("VACUUM");
    }
    fs::resize_file(path, 307200);
    ASSERT_FALSE(test::HourDatabase(path.string()).tableExists("T_TIMELINE_CHANGE"));
    ASSERT_TRUE(IndexFile::CreateTemplate());
    EXPECT_TRUE(test::HourDatabase(path.string()).tableExists("T_TIMELINE_CHANGE"));
    EXPECT_EQ(fs::file_size(path), 307200u);

    // An hour no file of this process was made for, so that the template makes it.
    const int64_t unseen = kHour + int64_t{3600} * 24 * 500;
    auto file = OpenHour(unseen);
    // A freshly made hour's change list already holds one row before anything is written.
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_TIMELINE_CHANGE"), 1);
    // After seconds 10..19 are recorded, the list holds 0, 10 and 20: the hour start, where
    // recording begins, and where End is set again.
    Write(*file, 1, unseen + 10, unseen + 19, 0x4);
    SQLite::Database db = test::HourDatabase(HourPath().string());
    EXPECT_EQ(db.execAndGet("SELECT group_concat(UTC - " + std::to_string(unseen) +
                            ") FROM (SELECT UTC FROM T_TIMELINE_CHANGE ORDER BY UTC)")
                  .getString(),
              "0,10,20");
}

// The hour's rows run from its UTC hour floor, wherever in the hour it opens.
TEST_F(IndexFileTest, NewHourIsPreFilledFromItsHourStart) {
    // Opening at the hour start and 610 seconds into it must give identical files, so the rows are
    // keyed to the hour floor, not to the opening time.
    for (const int64_t opened : {kHour, kHour + 610}) {
        SCOPED_TRACE(opened);
        // The folder is rebuilt so that the second pass makes a new file instead of reopening the
        // first pass's file.
        fs::remove_all(Track());
        fs::create_directories(Track());
        auto file = OpenHour(opened);
        const auto path = HourPath();
        EXPECT_EQ(Count(path, "SELECT count(*) FROM T_DUALTRACKINDEX"), 3600);
        EXPECT_EQ(Count(path, "SELECT min(UTC) FROM T_DUALTRACKINDEX"), kHour);
        EXPECT_EQ(Count(path, "SELECT max(UTC) FROM T_DUALTRACKINDEX"), kHour + 3599);
        EXPECT_EQ(Count(path, "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH OR LOW"), 0);
        // The timeline has one row more than the dual-track table: it runs to kHour + 3600, one
        // second past the hour's last second.
        EXPECT_EQ(Count(path, "SELECT count(*) FROM T_TIMELINE"), 3601);
        EXPECT_EQ(Count(path, "SELECT min(UTC) FROM T_TIMELINE"), kHour);
        EXPECT_EQ(Count(path, "SELECT max(UTC) FROM T_TIMELINE"), kHour + 3600);
        EXPECT_EQ(Count(path,
                        "SELECT count(*) FROM T_TIMELINE WHERE End = 1 AND MOTION = 0 AND "
                        "SHOCK = 0 AND VIDEOLOSS = 0"),
                  3601);
        EXPECT_EQ(Count(path, "SELECT count(*) FROM T_VER"), 1);
        // Nothing but the hour file is left in the folder.
        EXPECT_EQ(test::FilesIn(Track()).size(),
                  1u + fs::exists(path.string() + "-wal") + fs::exists(path.string() + "-shm"));
    }
}

TEST_F(IndexFileTest, ExistingHourGetsNoRowsAndMissingTemplateStillWorks) {
    // With the template gone, the hour file has to be made by the fallback path.
    fs::remove(IndexFile::TemplatePath());
    // An hour that no file of this process was made for yet, so that nothing
    // but the missing template's fallback makes it.
    const int64_t unseen = kHour + int64_t{3600} * 24 * 400;
    auto first = OpenHour(unseen);
    Write(*first, 1, unseen, unseen, 0x4);
    // Reopening an existing hour adds no rows: dual-track stays at 3600 and T_INDEX keeps only the
    // one written second.
    auto second = OpenHour(unseen);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_DUALTRACKINDEX"), 3600);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_INDEX"), 1);
}

TEST_F(IndexFileTest, FileLeftWithoutItsRowsIsCompleted) {
    // CreateTables leaves an hour file with its tables but no pre-filled rows, like one left part
    // way through being made.
    ASSERT_TRUE(IndexFile::CreateTables(HourPath()));
    {
        SQLite::Database db = test::HourDatabase(HourPath().string(), SQLite::OPEN_READWRITE);
        // One row, with HIGH set, exists before Open. The completion must add the other 3599
        // seconds without overwriting it, which the HIGH check below confirms.
        db.exec("INSERT INTO T_DUALTRACKINDEX VALUES(1706742000, 1, 0)");
    }
    auto file = OpenHour();
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_DUALTRACKINDEX"), 3600);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_TIMELINE"), 3601);
    EXPECT_EQ(Count(HourPath(), "SELECT HIGH FROM T_DUALTRACKINDEX WHERE UTC = 1706742000"), 1);

    file.reset();
    // A zero-length file at the hour's path is also treated as incomplete and made up to full rows
    // on Open.
    test::WriteFile(HourPath(), "");  // a zero-length leftover
    auto again = std::make_shared<IndexFile>(HourPath(), folders_);
    ASSERT_TRUE(again->Open(kHour));
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_TIMELINE"), 3601);
}

// Each expected statement names UTC and End, plus only the columns whose bits are set. With no
// bits set End becomes 1. A bit with no listed column, such as event 0x40 here, clears End but
// names no column.
TEST_F(IndexFileTest, TimelineStatementNamesOnlySetColumns) {
    struct Case {
        timeline_flags_s flags;
        const char* sql = nullptr;
    };
    const Case cases[] = {
        {Flags(100, 0), "UPDATE [T_TIMELINE] SET UTC = 100, End = 1 WHERE UTC = 100"},
        {Flags(100, 0x4000, 0x200),
         "UPDATE [T_TIMELINE] SET UTC = 100, End = 0, DEFOCUSED = 1 WHERE UTC = 100"},
        {Flags(100, 0x40), "UPDATE [T_TIMELINE] SET UTC = 100, End = 0 WHERE UTC = 100"},
        {Flags(100, 0x5, 0x2001, 0x8),
         "UPDATE [T_TIMELINE] SET UTC = 100, End = 0, VIDEOLOSS = 1, MOTION = 1, PASSING = 1, "
         "GLASSBREAK = 1, SHOCK = 1 WHERE UTC = 100"},
    };
    for (const auto& c : cases) EXPECT_EQ(IndexFile::BuildTimelineUpdate(c.flags), c.sql);
}

TEST_F(IndexFileTest, WrittenSecondsLandInTheirProfileTables) {
    auto file = OpenHour();
    Write(*file, 1, kHour + 10, kHour + 12, 0x4);
    // Writing the same seconds again leaves the counts below unchanged, so repeated rows replace
    // rather than duplicate.
    Write(*file, 1, kHour + 10, kHour + 12, 0x4);  // the same batch again changes nothing
    Write(*file, 2, kHour + 11, kHour + 11, 0x10, "20240131230011.kvtldt");
    Write(*file, 3, kHour + 20, kHour + 20, 0x800);
    const auto path = HourPath();
    // Four T_INDEX rows: seconds 10..12 from profile 1 and second 20 from profile 3. Only profile
    // 2 reaches T_LOWINDEX.
    EXPECT_EQ(Count(path, "SELECT count(*) FROM T_INDEX"), 4);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM T_LOWINDEX"), 1);
    EXPECT_EQ(Count(path, "SELECT OFFSET FROM T_INDEX WHERE UTC = 1706742012"), 12 * 4096);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 4);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM T_DUALTRACKINDEX WHERE LOW = 1 AND HIGH = 1"), 1);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM T_TIMELINE WHERE End = 0 AND MOTION = 1"), 3);
    // Second 11 was written by profile 1 with 0x4 and by profile 2 with 0x10. Both columns stay
    // set, so the later update adds to the row's flags and keeps the earlier ones.
    EXPECT_EQ(Count(path, "SELECT CONTINUOUS + MOTION FROM T_TIMELINE WHERE UTC = 1706742011"), 2);
    EXPECT_EQ(Count(path, "SELECT ARB FROM T_TIMELINE WHERE UTC = 1706742020"), 1);
    // Second 13 was never written, so its pre-filled End = 1 remains.
    EXPECT_EQ(Count(path, "SELECT End FROM T_TIMELINE WHERE UTC = 1706742013"), 1);

    // The END mark lands on the row at kHour + 20, the latest T_INDEX row carrying this data file
    // name (written under profile 3), not on the row at the given time kHour + 13.
    ASSERT_TRUE(file->CloseIndexRow(1, "20240131230000.kvthdt", 999, kHour + 13));
    EXPECT_EQ(Count(path, "SELECT count(*) FROM T_INDEX WHERE END = 1"), 1);
    EXPECT_EQ(Count(path, "SELECT ENDOFFSET FROM T_INDEX WHERE UTC = 1706742020"), 999);
}

// Every row of a table, in time order, as text.
std::string Dump(const fs::path& file, const std::string& table) {
    SQLite::Database db = test::HourDatabase(file.string());
    SQLite::Statement all(db, "SELECT * FROM " + table + " ORDER BY UTC");
    std::string text;
    while (all.executeStep()) {
        for (int i = 0; i < all.getColumnCount(); ++i) text += all.getColumn(i).getString() + ",";
        text += "\n";
    }
    return text;
}

// Runs of seconds with the same flags are updated together; the rows must
// come out as if each second had been written on its own, with gaps, flag
// changes and seconds out of order in the batch.
TEST_F(IndexFileTest, ABatchLeavesTheRowsThatItsSecondsOneByOneWould) {
    struct Second {
        int64_t offset;
        uint32_t event;
    };
    // Second 7 comes after 10, seconds 6 and 13..3598 are gaps, and 9 and 10 carry no event bits.
    // This exercises out-of-order runs, flag changes and empty seconds in one batch.
    const std::vector<Second> batch = {{1, 0x4},  {2, 0x4},   {3, 0x4},  {4, 0x10},
                                       {5, 0x10}, {8, 0x4},   {9, 0x0},  {10, 0x0},
                                       {7, 0x4},  {11, 0x14}, {12, 0x4}, {3599, 0x4}};
    for (const int profile : {1, 2}) {
        std::vector<dual_track_row_s> seconds;
        std::vector<index_row_s> rows;
        std::vector<timeline_flags_s> timeline;
        for (const Second& second : batch) {
            seconds.push_back({kHour + second.offset, false, false});
            rows.push_back(
                Row(kHour + second.offset, static_cast<uint64_t>(second.offset) * 4096, 9));
            timeline.push_back(Flags(kHour + second.offset, second.event));
        }
        // The one-by-one file lives in a sibling track folder so that both files can be named for
        // the same hour.
        const fs::path oneByOneTrack = Track().parent_path() / "0002";
        fs::create_directories(oneByOneTrack);
        const fs::path oneByOnePath = oneByOneTrack / IndexFile::MakeFileName(kHour);
        {
            auto together = OpenHour();
            ASSERT_TRUE(together->WriteSeconds(profile, seconds, rows, "a.kvthdt", timeline));
            IndexFile oneByOne(oneByOnePath, folders_);
            ASSERT_TRUE(oneByOne.Open(kHour));
            for (size_t i = 0; i < batch.size(); ++i) {
                ASSERT_TRUE(oneByOne.WriteSeconds(profile, {seconds[i]}, {rows[i]}, "a.kvthdt",
                                                  {timeline[i]}));
            }
        }
        for (const char* table : {"T_TIMELINE", "T_DUALTRACKINDEX", "T_INDEX", "T_LOWINDEX"}) {
            EXPECT_EQ(Dump(HourPath(), table), Dump(oneByOnePath, table))
                << table << ", profile " << profile;
        }
        // Ten seconds end up recorded: 1, 2, 3, 4, 5, 7, 8, 11, 12 and 3599. Seconds 9 and 10
        // carry event 0, which keeps End = 1, as in the BuildTimelineUpdate case.
        EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_TIMELINE WHERE End = 0"), 10);
        // The folders are cleared so that the next profile starts from new files at the same
        // paths.
        fs::remove_all(Track());
        fs::remove_all(oneByOneTrack);
        fs::create_directories(Track());
    }
}

// The channels of an hour after the first get a copy of the file the first
// one made when it was new: the same tables and rows, none of what the first
// channel wrote since, and a new hour still gets its own rows.
TEST_F(IndexFileTest, LaterFilesOfAnHourAreCopiesOfTheFirstAsItWasMade) {
    const fs::path first = Track().parent_path() / "0002" / IndexFile::MakeFileName(kHour);
    fs::create_directories(first.parent_path());
    {
        // The first file of the hour is made at kHour + 5 and then gets seconds 1..3 written, all
        // before the later channel opens.
        IndexFile file(first, folders_);
        ASSERT_TRUE(file.Open(kHour + 5));
        Write(file, 1, kHour + 1, kHour + 3, 0x4);
    }
    // The later channel opens 100 seconds into the hour, yet its rows must still start at kHour.
    auto later = OpenHour(kHour + 100);
    later.reset();
    for (const char* table : {"T_TIMELINE", "T_DUALTRACKINDEX", "T_VER"}) {
        EXPECT_EQ(Count(HourPath(), std::string("SELECT count(*) FROM ") + table),
                  Count(first, std::string("SELECT count(*) FROM ") + table))
            << table;
    }
    // None of the first channel's writes appear in the copy: no index rows, no HIGH marks, no
    // recorded timeline seconds.
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_INDEX"), 0);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 0);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_TIMELINE WHERE End = 0"), 0);
    EXPECT_EQ(Count(HourPath(), "SELECT min(UTC) FROM T_DUALTRACKINDEX"), kHour);
    {
        SQLite::Database db = test::HourDatabase(HourPath().string());
        // The copied file still comes out in WAL journal mode.
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    }

    // A different hour, in its own track folder, gets rows from its own floor, kHour + 3600
    // through kHour + 7200, not a copy of the earlier hour's rows.
    const fs::path next = Track().parent_path() / "0003" / IndexFile::MakeFileName(kHour + 3600);
    fs::create_directories(next.parent_path());
    IndexFile nextHour(next, folders_);
    ASSERT_TRUE(nextHour.Open(kHour + 3600));
    EXPECT_EQ(Count(next, "SELECT min(UTC) FROM T_DUALTRACKINDEX"), kHour + 3600);
    EXPECT_EQ(Count(next, "SELECT max(UTC) FROM T_TIMELINE"), kHour + 7200);
}

// A batch is all or nothing, and a failed one is logged with its statement.
TEST_F(IndexFileTest, AFailedBatchWritesNothingAndNamesItsStatement) {
    // Captures log output so that the failing statement's text can be counted below.
    test::LogCapture log;
    auto file = OpenHour();
    // One recorded second makes the counts below start at 1, so a partial write by the failing
    // batch would show up as 2.
    Write(*file, 1, kHour + 1, kHour + 1, 0x4);
    {
        // Another connection drops T_TIMELINE, so the batch's timeline update fails after its
        // index and dual-track statements have run.
        SQLite::Database other = test::HourDatabase(HourPath().string(), SQLite::OPEN_READWRITE);
        other.exec("DROP TABLE T_TIMELINE");
    }
    EXPECT_FALSE(file->WriteSeconds(1, {{kHour + 2, false, false}}, {Row(kHour + 2, 8192, 10)},
                                    "20240131230000.kvthdt", {Flags(kHour + 2, 0x4)}));
    // Both counts stay at 1: the index and dual-track changes of the failed batch were rolled back
    // together with it.
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_INDEX"), 1);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 1);
    EXPECT_EQ(log.Count("QUERY: UPDATE [T_TIMELINE] SET UTC = 1706742002, End = 0, MOTION = 1 "
                        "WHERE UTC = 1706742002"),
              1u);
}

// Every call below must fail or return 0, and none may create a new file at the deleted path.
TEST_F(IndexFileTest, DeletedFileIsReportedNotRecreated) {
    auto file = OpenHour();
    file.reset();
    fs::remove_all(Track());
    // The IndexFile is never opened; the calls below run against a path whose folders no longer
    // exist.
    IndexFile gone(HourPath(), folders_);
    index_row_s row;
    int profile = 1;
    std::vector<timeline_flags_s> timeline;
    EXPECT_FALSE(gone.WriteSeconds(1, {{kHour, false, false}}, {Row(kHour, 0, 1)}, "x", {}));
    EXPECT_FALSE(gone.FindIndexRow(1, row, kHour, true));
    EXPECT_FALSE(gone.ReadTimeline(kHour, kHour + 3600, {}, timeline));
    EXPECT_EQ(gone.GetDualTrackBound(profile, true), 0);
    EXPECT_FALSE(fs::exists(HourPath()));
}

TEST_F(IndexFileTest, FindsRowsByTimeNameAndBounds) {
    auto file = OpenHour();
    index_row_s none;
    // On a fresh hour no index row exists, so a lookup fails and no record is found for the whole
    // hour.
    EXPECT_FALSE(file->FindIndexRow(1, none, kHour, true));
    EXPECT_FALSE(file->HasRecord(kHour, kHour + 3599));

    // The quote in the name checks that data file names survive as values, here in lookup by name
    // and in the name list.
    Write(*file, 1, kHour + 10, kHour + 10, 0x4, "a'file");
    Write(*file, 1, kHour + 20, kHour + 20, 0x4, "b");
    Write(*file, 2, kHour + 30, kHour + 40, 0x10, "low");

    struct Case {
        int64_t time;
        bool forward;
        bool found;
        int64_t keyTime;
    };
    // A forward lookup takes the row at or after the time, a backward one the row at or before it.
    // From 15 these give 20 and 10; past 20 forward or before 10 backward nothing is found, and
    // keyTime keeps its default 0.
    const Case cases[] = {
        {kHour + 10, true, true, kHour + 10}, {kHour + 10, false, true, kHour + 10},
        {kHour + 15, true, true, kHour + 20}, {kHour + 15, false, true, kHour + 10},
        {kHour + 21, true, false, 0},         {kHour + 9, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time - kHour);
        index_row_s row;
        EXPECT_EQ(file->FindIndexRow(1, row, c.time, c.forward), c.found);
        EXPECT_EQ(row.keyTime, c.keyTime);
    }
    index_row_s last;
    // Profile 2's last row comes from T_LOWINDEX: second 40, with its data file name.
    ASSERT_TRUE(file->GetLastIndexRow(2, last));
    EXPECT_EQ(last.keyTime, kHour + 40);
    EXPECT_EQ(last.name, "low");

    std::vector<index_row_s> byName;
    ASSERT_TRUE(file->ReadIndexRowsByName(1, byName, "a'file"));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].keySize, 1000u);
    std::vector<std::string> names;
    ASSERT_TRUE(file->ListDataFileNames(1, names));
    // The names come back distinct, one per data file, as written by profile 1.
    EXPECT_EQ(names, (std::vector<std::string>{"a'file", "b"}));

    EXPECT_TRUE(file->HasRecord(kHour + 11, kHour + 20));
    // By default only profile 1's seconds count, so the low profile's 30..40 is not seen without
    // passing profile 2.
    EXPECT_FALSE(file->HasRecord(kHour + 30, kHour + 40));    // the low profile is not consulted
    EXPECT_TRUE(file->HasRecord(kHour + 30, kHour + 40, 2));  // unless asked for
    EXPECT_FALSE(file->HasRecord(kHour + 11, kHour + 20, 2));
    // From 20 the previous profile 1 second is 10. Profile 2 has nothing before 30, so 0 is
    // returned.
    EXPECT_EQ(file->FindPreviousTrackTime(1, kHour + 20), kHour + 10);
    EXPECT_EQ(file->FindPreviousTrackTime(2, kHour + 30), 0);

    std::vector<dual_track_row_s> dual;
    ASSERT_TRUE(file->ReadDualTrackRows(dual));
    EXPECT_EQ(dual.size(), 3600u);
    std::vector<dual_track_row_s> high;
    ASSERT_TRUE(file->ReadHighTrackRows(high));
    // ReadDualTrackRows returns all 3600 pre-filled seconds, ReadHighTrackRows only the two with
    // HIGH set (10 and 20).
    EXPECT_EQ(high.size(), 2u);
}

TEST_F(IndexFileTest, RecordBoundsFollowTheProfileWhenAllowed) {
    auto file = OpenHour();
    int profile = 1;
    unsigned first = 1;
    // Before anything is written there is no bound, so 0 is returned and profile is left alone.
    EXPECT_EQ(file->GetDualTrackBound(profile, true), 0);
    Write(*file, 2, kHour + 5, kHour + 8, 0x10);

    // Only profile 2 holds seconds (5..8). Without switching, profile 1 has no first time; with
    // switching, 5 is found and `first` is set to 2.
    EXPECT_EQ(file->GetFirstRecordTime(first, false), 0);
    EXPECT_EQ(file->GetFirstRecordTime(first, true), kHour + 5);
    EXPECT_EQ(first, 2u);
    profile = 1;
    // With switching allowed the bound is the low profile's kHour + 8, and profile is changed to 2
    // to say where it came from.
    EXPECT_EQ(file->GetDualTrackBound(profile, true), kHour + 8);
    EXPECT_EQ(profile, 2);
    profile = 2;
    EXPECT_EQ(file->GetDualTrackBound(profile, false), kHour + 8);
}

// The main profile holds 10-12, the low one 5-8 and 20-22: the second
// strictly beyond a time, in one profile, or in either with the profile
// following the one found.
TEST_F(IndexFileTest, RecordTimeBeyondATimeFollowsTheProfileWhenAllowed) {
    auto file = OpenHour();
    Write(*file, 1, kHour + 10, kHour + 12, 0x10);
    Write(*file, 2, kHour + 5, kHour + 8, 0x10);
    Write(*file, 2, kHour + 20, kHour + 22, 0x10);
    const struct {
        int profile;
        int64_t time;
        bool forward;
        bool allowSwitch;
        int64_t found;
        int profileAfter;
    } cases[] = {
        {1, kHour + 10, true, false, kHour + 11, 1},
        {1, kHour + 8, true, false, kHour + 10, 1},
        {1, kHour + 12, true, false, 0, 1},
        {1, kHour + 12, true, true, kHour + 20, 2},
        {1, kHour + 10, false, false, 0, 1},
        {1, kHour + 10, false, true, kHour + 8, 2},
        {2, kHour + 21, false, false, kHour + 20, 2},
        {2, kHour + 9, true, true, kHour + 10, 1},
        {2, kHour + 22, true, true, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time - kHour) + (c.forward ? " forward" : " backward") +
                     (c.allowSwitch ? ", either profile" : ""));
        int profile = c.profile;
        EXPECT_EQ(file->FindRecordTimeBeyond(profile, c.time, c.forward, c.allowSwitch), c.found);
        EXPECT_EQ(profile, c.profileAfter);
    }
}

TEST_F(IndexFileTest, TimelineComesBackAsChangePoints) {
    auto file = OpenHour();
    std::vector<timeline_flags_s> out;
    // With nothing recorded, every row has End set, and leading End rows give no change point, so
    // the result is empty.
    ASSERT_TRUE(file->ReadTimeline(kHour, kHour + 3600, {~0u, ~0u, ~0u}, out));
    EXPECT_TRUE(out.empty());

    Write(*file, 1, kHour, kHour + 9, 0x4);
    Write(*file, 1, kHour + 15, kHour + 19, 0x4);
    ASSERT_TRUE(file->ReadTimeline(kHour, kHour + 19, {~0u, ~0u, ~0u}, out));
    // Three points: recording starts at 0, End at 10, and recording resumes at 15. The End at 20
    // lies past the range end of kHour + 19.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].time, kHour);
    EXPECT_EQ(out[0].eventBits, 0x4u);
    EXPECT_EQ(out[1].time, kHour + 10);
    EXPECT_TRUE(out[1].end);
    EXPECT_EQ(out[2].time, kHour + 15);
    EXPECT_EQ(out[2].eventBits, 0x4u);

    out.clear();  // masks of 0 keep the change points, with zero words
    // Over the whole hour a fourth point, End at kHour + 20, appears. Zero masks blank the words
    // but keep every point.
    ASSERT_TRUE(file->ReadTimeline(kHour, kHour + 3600, {0, 0, 0}, out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].eventBits, 0u);
    EXPECT_TRUE(out[3].end);
    EXPECT_EQ(out[3].time, kHour + 20);
}

TEST_F(IndexFileTest, SecondsWithoutReadableEventsStillCountAsRecorded) {
    auto file = OpenHour();
    // Event 0x20 is filtered out when read, so the seconds read back as recorded with zero words,
    // and End follows at 5.
    Write(*file, 1, kHour, kHour + 4, 0x20);  // IV only: written, never read back
    std::vector<timeline_flags_s> out;
    ASSERT_TRUE(file->ReadTimeline(kHour, kHour + 10, {~0u, ~0u, ~0u}, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].end);
    EXPECT_EQ(out[0].eventBits, 0u);
    EXPECT_TRUE(out[1].end);
    EXPECT_EQ(out[1].time, kHour + 5);
}

// The change points as first read: every row of the range decoded, a row
// kept where its end flag or words differ from the row before.
std::vector<timeline_flags_s> ChangePointsOfEveryRow(const fs::path& file, int64_t start,
                                                     int64_t end, const timeline_filter_s& filter) {
    SQLite::Database db = test::HourDatabase(file.string());
    SQLite::Statement query(db, "SELECT * FROM [T_TIMELINE] WHERE UTC >= " + std::to_string(start) +
                                    " AND UTC <= " + std::to_string(end) + " ORDER BY UTC ASC");
    std::vector<timeline_flags_s> out;
    timeline_flags_s previous;
    while (query.executeStep()) {
        const timeline_flags_s row = IndexFile::DecodeTimelineRow(query);
        if (out.empty() && row.end) continue;
        if (out.empty() || row.end != previous.end || row.eventBits != previous.eventBits ||
            row.analyticsBits != previous.analyticsBits || row.audioBits != previous.audioBits) {
            out.push_back(IndexFile::FilterTimelineRow(row, filter));
            previous = row;
        }
    }
    return out;
}

// One run of seconds written with the same three words; from and to are both inclusive.
struct TimelineSegment {
    int64_t from, to;  // seconds after the hour
    uint32_t event, analytics, audio;
};

struct TimelineCase {
    const char* name;
    std::vector<TimelineSegment> segments;
    // Statements run on a raw connection after the writer closes, bypassing IndexFile, to reach
    // states only outside changes produce.
    std::vector<std::string> pokes;  // raw statements: what the writer never does
};

// Absolute UTC of a second of the hour, as SQL text.
std::string At(int64_t second) {
    return std::to_string(kHour + second);
}

// A whole timeline row of second `second` with End `end` and one column set.
std::string WholeRow(int64_t second, int end, const std::string& column) {
    // Values follow kTimelineColumns order after UTC and End, so the row fits T_TIMELINE's column
    // order. Only the named column is 1; every other flag is 0.
    std::string row = "(" + At(second) + ", " + std::to_string(end);
    for (const auto& c : kTimelineColumns) row += column == c.name ? ", 1" : ", 0";
    return row + ")";
}

// The same seconds stored again, as a conversion run again stores them.
std::vector<std::string> ReplaceRuns() {
    // INSERT OR REPLACE removes the old row before inserting the new one. The change list must
    // therefore stay right for rows that vanish and return within one statement.
    return {"INSERT OR REPLACE INTO [T_TIMELINE] VALUES" + WholeRow(20, 0, "ALARM") + ", " +
                WholeRow(21, 0, "ALARM") + ", " + WholeRow(22, 0, "ALARM"),
            "INSERT OR REPLACE INTO [T_TIMELINE] VALUES" + WholeRow(5, 0, "MOTION"),
            "INSERT OR REPLACE INTO [T_TIMELINE] VALUES" + WholeRow(40, 1, "MOTION"),
            "INSERT OR REPLACE INTO [T_TIMELINE] VALUES" + WholeRow(59, 0, "ALARM"),
            "INSERT OR REPLACE INTO [T_TIMELINE] VALUES" + WholeRow(21, 0, "MOTION")};
}

// Where a file's timeline comes from: as this build makes it, as an older
// build made it (no change list), or an older file found without its rows
// and completed by this build.
enum class FileKind { kListing, kOlder, kOlderCompleted };

TEST_F(IndexFileTest, TimelineChangePointsMatchEveryRowDecoded) {
    const std::vector<TimelineCase> cases = {
        {"nothing recorded", {}, {}},
        {"one run", {{0, 3599, 0x10, 0, 0}}, {}},
        {"gaps and returns", {{5, 9, 0x4, 0, 0}, {20, 20, 0x4, 0, 0}, {3590, 3599, 0x4, 0, 0}}, {}},
        {"every second differs",
         {{0, 0, 0x1, 0, 0},
          {1, 1, 0x2, 0, 0},
          {2, 2, 0x1, 0, 0},
          {3, 3, 0, 0x1, 0},
          {4, 4, 0, 0, 0x1},
          {5, 5, 0, 0, 0}},
         {}},
        {"only unreadable bits",
         {{0, 9, 0x20, 0, 0}, {10, 19, 0x10000, 0, 0}, {20, 29, 0, 0, 0}},
         {}},
        {"defocused from either word",
         {{0, 4, 0x4000, 0, 0}, {5, 9, 0, 0x200, 0}, {10, 14, 0x4, 0x200, 0}},
         {}},
        {"all words together",
         {{100, 199, 0x1 | 0x8000, 0x3FFF, 0xF},
          {200, 299, 0x1 | 0x8000, 0x3FFF, 0x7},
          {300, 399, 0x1, 0x3FFF, 0x7}},
         {}},
        {"odd stored values",
         {{0, 29, 0x4, 0, 0}},
         {"UPDATE [T_TIMELINE] SET MOTION = 2 WHERE UTC BETWEEN " + std::to_string(kHour + 5) +
              " AND " + std::to_string(kHour + 9),
          "UPDATE [T_TIMELINE] SET MOTION = -1 WHERE UTC = " + std::to_string(kHour + 12),
          "UPDATE [T_TIMELINE] SET MOTION = NULL WHERE UTC = " + std::to_string(kHour + 14),
          "UPDATE [T_TIMELINE] SET [End] = 1, MOTION = 1 WHERE UTC = " + std::to_string(kHour + 20),
          "UPDATE [T_TIMELINE] SET [End] = NULL WHERE UTC = " + std::to_string(kHour + 40)}},
        {"missing rows and values of other types",
         {{0, 59, 0x4, 0, 0}, {60, 99, 0x10, 0, 0}},
         {"DELETE FROM [T_TIMELINE] WHERE UTC BETWEEN " + std::to_string(kHour + 3) + " AND " +
              std::to_string(kHour + 8),
          "DELETE FROM [T_TIMELINE] WHERE UTC = " + std::to_string(kHour + 60),
          "UPDATE [T_TIMELINE] SET MOTION = 0.5 WHERE UTC BETWEEN " + std::to_string(kHour + 20) +
              " AND " + std::to_string(kHour + 24),
          "UPDATE [T_TIMELINE] SET MOTION = 1.5 WHERE UTC = " + std::to_string(kHour + 25),
          "UPDATE [T_TIMELINE] SET MOTION = 'x' WHERE UTC BETWEEN " + std::to_string(kHour + 30) +
              " AND " + std::to_string(kHour + 31),
          "UPDATE [T_TIMELINE] SET MOTION = x'01' WHERE UTC = " + std::to_string(kHour + 32),
          "UPDATE [T_TIMELINE] SET IV = 1 WHERE UTC BETWEEN " + std::to_string(kHour + 70) +
              " AND " + std::to_string(kHour + 75)}},
        {"a run again ending seconds and setting others",
         {{0, 99, 0x4, 0, 0}, {30, 39, 0, 0, 0}, {35, 36, 0x1, 0, 0}},
         {"UPDATE [T_TIMELINE] SET [End] = 1 WHERE UTC BETWEEN " + At(60) + " AND " + At(64),
          "UPDATE [T_TIMELINE] SET [End] = 0 WHERE UTC = " + At(62)}},
        {"rows inserted out of order",
         {{0, 99, 0x4, 0, 0}},
         {"DELETE FROM [T_TIMELINE] WHERE UTC BETWEEN " + At(10) + " AND " + At(50),
          "INSERT INTO [T_TIMELINE](UTC, [End], ALARM) VALUES(" + At(50) + ", 0, 1)",
          "INSERT INTO [T_TIMELINE](UTC, [End], MOTION) VALUES(" + At(30) + ", 0, 1)",
          "INSERT INTO [T_TIMELINE] VALUES" + WholeRow(40, 0, "MOTION"),
          "INSERT INTO [T_TIMELINE](UTC, [End], ALARM) VALUES(" + At(45) + ", 0, 1)",
          "INSERT INTO [T_TIMELINE] VALUES" + WholeRow(10, 0, "ALARM"),
          "INSERT INTO [T_TIMELINE] VALUES" + WholeRow(11, 0, "MOTION")}},
        {"seconds stored again whole", {{0, 59, 0x4, 0, 0}}, ReplaceRuns()},
        {"seconds stored again whole with recursive triggers",
         {{0, 59, 0x4, 0, 0}},
         [] {
             // With recursive triggers on, SQLite also fires delete triggers for rows that REPLACE
             // removes, so the same replacements are run through that other trigger path.
             std::vector<std::string> pokes = {"PRAGMA recursive_triggers = 1"};
             for (const std::string& poke : ReplaceRuns()) pokes.push_back(poke);
             return pokes;
         }()},
        {"seconds moved",
         {{0, 59, 0x4, 0, 0}, {60, 79, 0x1, 0, 0}},
         {"UPDATE [T_TIMELINE] SET UTC = " + At(4000) + " WHERE UTC = " + At(10),
          "UPDATE OR REPLACE [T_TIMELINE] SET UTC = " + At(20) + " WHERE UTC = " + At(70),
          "UPDATE [T_TIMELINE] SET UTC = " + At(10) + " WHERE UTC = " + At(65),
          "UPDATE [T_TIMELINE] SET UTC = " + At(4001) + " WHERE UTC = " + At(60)}},
    };
    // All bits, no bits, and a mixed mask that keeps only some bits of each word.
    const std::vector<timeline_filter_s> filters = {{~0u, ~0u, ~0u}, {0, 0, 0}, {0x4, 0x200, 0x1}};
    // Ranges cover the whole hour, a middle stretch, one starting before the hour, a narrow
    // window, a single second, and one running well past the hour's end.
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {kHour, kHour + 3600},    {kHour + 7, kHour + 250}, {kHour - 100, kHour + 3},
        {kHour + 45, kHour + 51}, {kHour + 21, kHour + 21}, {kHour + 3000, kHour + 5000}};
    for (const FileKind kind : {FileKind::kListing, FileKind::kOlder, FileKind::kOlderCompleted}) {
        for (const TimelineCase& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(static_cast<int>(kind));
            fs::remove_all(Track());
            fs::create_directories(Track());
            // For older kinds the hour is made first and then stripped of its change list, giving
            // a file like an older build's. The temporary returned by OpenHour is released at
            // once.
            if (kind != FileKind::kListing) {
                OpenHour();
                SQLite::Database db =
                    test::HourDatabase(HourPath().string(), SQLite::OPEN_READWRITE);
                DropChangeList(db);
            }
            {
                // The writer is scoped so that it is closed before the pokes open their own
                // connection.
                auto writer = OpenHour();
                for (const TimelineSegment& s : c.segments) {
                    std::vector<dual_track_row_s> seconds;
                    std::vector<index_row_s> rows;
                    std::vector<timeline_flags_s> timeline;
                    for (int64_t t = kHour + s.from; t <= kHour + s.to; ++t) {
                        seconds.push_back({t, false, false});
                        rows.push_back(Row(t, static_cast<uint64_t>(t - kHour) * 4096, 1000));
                        timeline.push_back(Flags(t, s.event, s.analytics, s.audio));
                    }
                    ASSERT_TRUE(
                        writer->WriteSeconds(1, seconds, rows, "20240131230000.kvthdt", timeline));
                }
            }
            if (!c.pokes.empty()) {
                SQLite::Database db(HourPath().string(), SQLite::OPEN_READWRITE);
                for (const std::string& poke : c.pokes) db.exec(poke);
            }
            if (kind == FileKind::kOlderCompleted) {
                {
                    SQLite::Database db(HourPath().string(), SQLite::OPEN_READWRITE);
                    // Deleting the hour's final row makes the file look incomplete, so the next
                    // Open completes it and adds the change list. The assert below relies on that.
                    db.exec("DELETE FROM [T_TIMELINE] WHERE UTC = " + At(3600));
                }
                OpenHour();
            }
            ASSERT_EQ(test::HourDatabase(HourPath().string()).tableExists("T_TIMELINE_CHANGE"),
                      kind != FileKind::kOlder);
            IndexFile reader(HourPath(), folders_);
            for (const timeline_filter_s& filter : filters) {
                for (const auto& [start, end] : ranges) {
                    // The expected points are computed from every row for each filter and range,
                    // so the change-list path and the full scan must agree exactly.
                    const auto expected = ChangePointsOfEveryRow(HourPath(), start, end, filter);
                    std::vector<timeline_flags_s> out;
                    ASSERT_TRUE(reader.ReadTimeline(start, end, filter, out));
                    ASSERT_EQ(out.size(), expected.size()) << start - kHour << ".." << end - kHour;
                    for (size_t i = 0; i < out.size(); ++i) {
                        EXPECT_EQ(out[i].time, expected[i].time);
                        EXPECT_EQ(out[i].end, expected[i].end);
                        EXPECT_EQ(out[i].eventBits, expected[i].eventBits);
                        EXPECT_EQ(out[i].analyticsBits, expected[i].analyticsBits);
                        EXPECT_EQ(out[i].audioBits, expected[i].audioBits);
                    }
                }
            }
        }
    }
}

TEST_F(IndexFileTest, FilterKeepsOnlyReadableMaskedBits) {
    timeline_flags_s row = Flags(5, 0x4 | 0x20 | 0x4000, 0x3 | 0x200, 0x9);
    // The mask keeps 0x20 and 0x4000 in the event word, yet only 0x4 comes out: bits that are not
    // readable are dropped even when masked in. The other words are ANDed: 0x203 with 0x1 gives
    // 0x1, and 0x9 with 0x8 gives 0x8.
    const timeline_flags_s out = IndexFile::FilterTimelineRow(row, {0x4 | 0x20 | 0x4000, 0x1, 0x8});
    EXPECT_EQ(out.eventBits, 0x4u);
    EXPECT_EQ(out.analyticsBits, 0x1u);
    EXPECT_EQ(out.audioBits, 0x8u);
    row.end = true;
    // The end flag passes through filtering unchanged.
    EXPECT_TRUE(IndexFile::FilterTimelineRow(row, {~0u, ~0u, ~0u}).end);
}

// The low writer and the normal writer's close reach one hour file: a writer
// that finds the file locked waits instead of losing its seconds.
TEST_F(IndexFileTest, SecondWriterWaitsForTheFirst) {
    auto file = OpenHour();
    // A second connection takes the write lock with BEGIN IMMEDIATE and holds it for about 300 ms.
    SQLite::Database other = test::HourDatabase(HourPath().string(), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(5000);
    other.exec("BEGIN IMMEDIATE");
    other.exec("UPDATE T_DUALTRACKINDEX SET LOW = 1 WHERE UTC = 1706742001");
    // The lambda captures `other` by reference; release.get() below makes sure the COMMIT has run
    // before `other` goes out of scope.
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT");
    });
    // This write has to wait for the other connection's COMMIT and then succeed. Both its row and
    // the other connection's LOW mark must be present afterwards.
    Write(*file, 1, kHour, kHour, 0x4);
    release.get();
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_INDEX"), 1);
    EXPECT_EQ(Count(HourPath(), "SELECT LOW FROM T_DUALTRACKINDEX WHERE UTC = 1706742001"), 1);
}

TEST_F(IndexFileTest, HoldsItsHourInUse) {
    auto file = OpenHour();
    // The hour folder key stays marked in use for as long as the IndexFile exists and is released
    // when it is destroyed.
    EXPECT_TRUE(folders_->IsInUse(HourFolderKeyOfTrackFolder(Track())));
    file.reset();
    EXPECT_FALSE(folders_->IsInUse(HourFolderKeyOfTrackFolder(Track())));
}

// Files beside `path` named after it + ".damaged-".
std::vector<fs::path> SetAsideBeside(const fs::path& path) {
    std::vector<fs::path> found;
    const std::string prefix = path.filename().string() + ".damaged-";
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        // rfind with position 0 only matches at the start, so this is a starts-with test on the
        // file name.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

void ZeroBytes(const fs::path& path, std::streamoff offset, size_t count) {
    // Opening with in|out writes over the bytes in place without truncating, so the file keeps its
    // size.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    const std::vector<char> zeros(count, 0);
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(file.good());
}

// A damaged hour index met by its writer, at its open or at a write, is set
// aside as it was and the hour goes on in a new file; the writer is told.
TEST_F(IndexFileTest, ADamagedFileIsSetAsideAndTheHourGoesOnInANewOne) {
    // The temporary from OpenHour is destroyed at the end of this statement, so the file is closed
    // before its bytes are zeroed.
    Write(*OpenHour(), 1, kHour, kHour + 4, 0x4);
    ZeroBytes(HourPath(), 0, 100);  // no database any more
    const auto damagedSize = fs::file_size(HourPath());

    auto file = OpenHour();
    // The flag is consumed by the first call: true once after the replacement, then false.
    EXPECT_TRUE(file->TakeReplacedDamaged());
    EXPECT_FALSE(file->TakeReplacedDamaged());
    Write(*file, 1, kHour + 10, kHour + 10, 0x4);
    // The new file holds only the second written after the replacement; the five earlier seconds
    // stay in the set-aside copy.
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_INDEX"), 1);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_DUALTRACKINDEX"), 3600);
    const auto aside = SetAsideBeside(HourPath());
    ASSERT_EQ(aside.size(), 1u);
    // The set-aside file keeps the damaged file's size, so it was moved as it was, not rebuilt.
    EXPECT_EQ(fs::file_size(aside.front()), damagedSize);
}

// Damage its writer meets at a write (a page read for the first time): the
// file is set aside and the batch goes into the hour's new file.
TEST_F(IndexFileTest, ABatchThatMeetsDamageGoesIntoANewFile) {
    auto file = OpenHour();             // made here: its pages are read from the disk on use
    ZeroBytes(HourPath(), 8192, 4096);  // the root page of T_INDEX
    Write(*file, 1, kHour + 7, kHour + 8, 0x4);
    EXPECT_TRUE(file->TakeReplacedDamaged());
    // Both seconds of the batch that met the damage are in the new file, in T_INDEX and as HIGH
    // marks.
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_INDEX"), 2);
    EXPECT_EQ(Count(HourPath(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 2);
    EXPECT_EQ(SetAsideBeside(HourPath()).size(), 1u);
}

// A damaged file that another connection of this process still reads stays
// where it is (closing that connection later would remove the new file's
// log, which SQLite knows by name); the writer fails and says why.
TEST_F(IndexFileTest, ADamagedFileStillReadHereStaysInPlace) {
    Write(*OpenHour(), 1, kHour, kHour + 4, 0x4);
    ZeroBytes(HourPath(), 8192, 4096);  // the root page of T_INDEX
    IndexFile reader(HourPath(), folders_);
    // The reader connection stays open and, after its failed lookup, knows the file is damaged.
    ASSERT_TRUE(reader.EnsureOpen());
    index_row_s row;
    EXPECT_FALSE(reader.FindIndexRow(1, row, kHour, true));
    EXPECT_TRUE(reader.FoundDamage());

    IndexFile writer(HourPath(), folders_);
    // Open fails because the damaged file is still read elsewhere in this process. FoundDamage
    // says why, HeldElsewhere is false, and nothing is set aside.
    EXPECT_FALSE(writer.Open(kHour));
    EXPECT_TRUE(writer.FoundDamage());
    EXPECT_FALSE(writer.HeldElsewhere());
    EXPECT_TRUE(SetAsideBeside(HourPath()).empty());
}

}  // namespace
}  // namespace orvale::recorder
