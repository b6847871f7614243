// The catalogue file as a whole: how it is made, opened, reopened and
// closed, and how every table operation reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recorder/database/DatabaseFile.h"
#include "recorder/database/QzDatabase.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

using test::LogCapture;
using test::RawFile;
using test::Wide;
using Rows = std::vector<std::vector<std::string>>;

// The exact statement text, tabs and spaces included, because sqlite_master keeps a table's CREATE
// text as it was run and the tests compare it byte for byte with what the catalogue made.
const std::string kCreateChannel =
    "CREATE TABLE [T_CHANNEL]( \t\t\t\t\t[ID]VARCHAR(62) \t\t\t\t\t,[SCHEDULEID]VARCHAR(62) "
    "\t\t\t\t\t,[DISK]VARCHAR(255) \t\t\t\t\t,[RETENTIONTIME]INTEGER \t\t\t\t\t,[PROTOCOL]INTEGER "
    "\t\t\t\t\t,[MOTION_PRE_RECTIME]INTEGER \t\t\t\t\t,[MOTION_POST_RECTIME]INTEGER "
    "\t\t\t\t\t,[ALARM_PRE_RECTIME]INTEGER \t\t\t\t\t,[ALARM_POST_RECTIME]INTEGER "
    "\t\t\t\t\t,[VLOSS_PRE_RECTIME]INTEGER \t\t\t\t\t,[IV_PRE_RECTIME]INTEGER "
    "\t\t\t\t\t,[IV_POST_RECTIME]INTEGER \t\t\t\t\t,[AUDIO_PRE_RECTIME]INTEGER "
    "\t\t\t\t\t,[AUDIO_POST_RECTIME]INTEGER \t\t\t\t\t,[AUDIO_RECORD]BOOLEAN "
    "\t\t\t\t\t,[ARB]BOOLEAN "
    "\t\t\t\t\t,[CONTINUOUS_ONLY_FOR_LOW]BOOLEAN \t\t\t\t\t,[ENCRYPT]BOOLEAN "
    "\t\t\t\t\t,[FAILOVERSTATUS]BOOLEAN \t\t\t\t\t,CONSTRAINT [PK_T_CHANNEL] PRIMARY KEY ([ID]) "
    "\t\t\t\t\t)";
// Kept as its own constant, like kCreateChannel, so its length can be pinned before the table list
// is compared.
const std::string kCreateBookmark =
    "CREATE TABLE [T_BOOKMARK]( \t\t\t [GUID]VARCHAR(64) \t\t\t,[START_TIME]INTEGER "
    "\t\t\t,[END_TIME]INTEGER \t\t\t,[DESCRIPTION]VARCHAR(255) \t\t\t,[TRACKID]INTEGER "
    "\t\t\t,[LOCK]BOOLEAN \t\t\t)";

// The tables of a new catalogue, in the order they are made.
const Rows kNewCatalogueTables = {
    {"T_VER", "CREATE TABLE [T_VER]( \t\t\t\t\t[VER]INTEGER \t\t\t\t\t)"},
    {"T_COMMON",
     "CREATE TABLE [T_COMMON]( \t\t\t\t\t[NAME]VARCHAR(62) \t\t\t\t\t,[VALUE]BOOLEAN \t\t\t\t\t)"},
    {"T_CHANNEL", kCreateChannel},
    {"T_DRIVE",
     "CREATE TABLE [T_DRIVE]( \t\t\t\t\t[NAME]VARCHAR(64) \t\t\t\t\t,[STATUS]INTEGER "
     "\t\t\t\t\t,[TYPE]INTEGER \t\t\t\t\t,CONSTRAINT [PK_T_DRIVE] PRIMARY KEY ([NAME]) "
     "\t\t\t\t\t)"},
    {"T_BOOKMARK", kCreateBookmark},
    {"T_ARB",
     "CREATE TABLE [T_ARB]( \t\t\t\t\t[CAMERAID]VARCHAR(64) \t\t\t\t\t,[DISCONNECT_TIME]INTEGER "
     "\t\t\t\t\t,[RECONNECT_TIME]INTEGER \t\t\t\t\t,[TRACKID]INTEGER \t\t\t\t\t,[DST_ON]BOOLEAN "
     "\t\t\t\t\t,[DST_OVERLAP]BOOLEAN \t\t\t\t\t)"},
};

// Ordering by rowid lists the tables in the order their rows entered sqlite_master, so comparing
// with kNewCatalogueTables checks the creation order as well as the names and statements.
const char* kTablesQuery =
    "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid";

// Each test gets its own temporary folder, its own log capture and a fresh QzDatabase. The
// catalogue lives in a DB subfolder that does not exist until Open makes it.
class CatalogueTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return dir_.Path() / "DB" / "orvale.kvtdb"; }
    // QzDatabase::Open takes the path as a wide string, hence Wide.
    bool Open() { return db_->Open(Wide(File())); }
    // Closes the catalogue and opens the file with a new object, as a new run would.
    bool Reopen() {
        // The old object is closed before it is replaced, so only the new object's connection is
        // open on the file when Open runs again.
        db_->Close();
        db_ = std::make_shared<QzDatabase>();
        return Open();
    }
    // True only when all five table getters return null. This is how the tests see an object that
    // was never opened or whose Open failed.
    bool HasNoTables() const {
        return !db_->GetCommonTable() && !db_->GetChannelTable() && !db_->GetDriveTable() &&
               !db_->GetBookmarkTable() && !db_->GetArbTable();
    }

    test::TempDir dir_;
    LogCapture log_;
    std::shared_ptr<QzDatabase> db_ = std::make_shared<QzDatabase>();
};

TEST_F(CatalogueTest, NewCatalogueHoldsEveryTableInOrderWithTheDefaultRows) {
    // The folder must be absent at first, so this test also checks that Open creates the DB folder
    // along with the file.
    ASSERT_FALSE(std::filesystem::exists(File().parent_path()));
    ASSERT_TRUE(Open());

    // Pins the lengths of the two long literals. An edit to their whitespace then fails here,
    // pointing at the constant rather than at the table comparison below.
    ASSERT_EQ(kCreateChannel.size(), 648u);
    ASSERT_EQ(kCreateBookmark.size(), 168u);
    RawFile raw(File());
    EXPECT_EQ(raw.Rows(kTablesQuery), kNewCatalogueTables);
    // A new catalogue holds version 1 and two settings, OVERWRITE and DUALRECORD, both stored as
    // 1.
    EXPECT_EQ(raw.Rows("SELECT * FROM [T_VER]"), Rows({{"1"}}));
    EXPECT_EQ(raw.Rows("SELECT * FROM [T_COMMON]"),
              Rows({{"OVERWRITE", "1"}, {"DUALRECORD", "1"}}));
    for (const char* table : {"T_CHANNEL", "T_DRIVE", "T_BOOKMARK", "T_ARB"}) {
        EXPECT_EQ(raw.Count(table), 0) << table;
    }
    // WAL mode is stored in the file itself, so a separate raw connection reads "wal" back.
    EXPECT_EQ(raw.Rows("PRAGMA journal_mode"), Rows({{"wal"}}));
    // Writing the default rows during creation must not set the mark that the writes test checks.
    EXPECT_FALSE(db_->Modified());
    EXPECT_TRUE(log_.LinesFrom(common::kLogWarning).empty());
}

TEST_F(CatalogueTest, OpeningAnExistingCatalogueAddsNothing) {
    ASSERT_TRUE(Open());
    // Calling Open twice on one object and then opening with a new object must not add tables or
    // default rows. The counts of 1 and 2 below show that nothing was doubled.
    ASSERT_TRUE(Open());  // a second Open on the same object
    ASSERT_TRUE(Reopen());

    RawFile raw(File());
    EXPECT_EQ(raw.Rows(kTablesQuery), kNewCatalogueTables);
    EXPECT_EQ(raw.Count("T_VER"), 1);
    EXPECT_EQ(raw.Count("T_COMMON"), 2);
}

TEST_F(CatalogueTest, SettingsAndChannelsSurviveCloseAndReopen) {
    ASSERT_TRUE(Open());
    media_channel_s channel;
    // The apostrophe in the id makes the Insert and the later Select depend on the value being
    // quoted or bound. An id spliced in bare would break the statement.
    channel.id = "Bob's camera";
    channel.scheduleId = "7";
    channel.disk = "DE";
    channel.retentionTime = 30;
    channel.motion.preRecTime = 5;
    channel.failoverStatus = true;
    // DUALRECORD is set against its default so the reopened value proves a stored change.
    // OVERWRITE is left alone to show that untouched defaults survive.
    ASSERT_TRUE(db_->GetCommonTable()->SetValue("DUALRECORD", false));
    ASSERT_TRUE(db_->GetChannelTable()->Insert(channel));

    ASSERT_TRUE(Reopen());

    // Both are seeded opposite to the expected results, so a GetValue that left its out-parameter
    // unchanged would fail the checks.
    bool dualRecord = true;
    bool overwrite = false;
    EXPECT_TRUE(db_->GetCommonTable()->GetValue("DUALRECORD", dualRecord));
    EXPECT_TRUE(db_->GetCommonTable()->GetValue("OVERWRITE", overwrite));
    EXPECT_FALSE(dualRecord);
    EXPECT_TRUE(overwrite);
    media_channel_s stored;
    // Select finds the row by id and fills the other fields, so only the id is set beforehand.
    stored.id = channel.id;
    ASSERT_TRUE(db_->GetChannelTable()->Select(stored));
    EXPECT_EQ(stored.scheduleId, "7");
    EXPECT_EQ(stored.disk, "DE");
    EXPECT_EQ(stored.retentionTime, 30u);
    EXPECT_EQ(stored.motion.preRecTime, 5u);
    EXPECT_TRUE(stored.failoverStatus);
}

// What a crash during an older creation can leave counts as no catalogue.
TEST_F(CatalogueTest, BlankFilesAreMadeAnew) {
    // Each case leaves a file that an interrupted creation could leave behind. Open must treat it
    // as no catalogue and create all tables and default rows in it.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"zero length", [](const auto& file) { test::WriteFile(file, ""); }},
        {"database without tables",
         [](const auto& file) { RawFile(file).Exec("PRAGMA user_version = 7"); }},
        {"database with a view only",
         [](const auto& file) { RawFile(file).Exec("CREATE VIEW [V] AS SELECT 1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is wiped and remade so each case starts with only the file it makes.
        std::filesystem::remove_all(File().parent_path());
        std::filesystem::create_directories(File().parent_path());
        c.make(File());
        // A new object per case keeps the previous case's connection and tables out of this one.
        db_ = std::make_shared<QzDatabase>();
        ASSERT_TRUE(Open());
        RawFile raw(File());
        EXPECT_EQ(raw.Count("T_COMMON"), 2);
        EXPECT_EQ(raw.Count("T_VER"), 1);
        // Closing releases the file before the next case removes its folder.
        db_->Close();
    }
}

TEST_F(CatalogueTest, FileLackingOneTableStillOpensWithItsRows) {
    ASSERT_TRUE(Open());
    media_channel_s channel;
    channel.id = "CAM01";
    ASSERT_TRUE(db_->GetChannelTable()->Insert(channel));
    db_->Close();
    // The table is dropped through a separate raw connection after Close, so the catalogue object
    // sees the damage only when it reopens.
    RawFile(File()).Exec("DROP TABLE [T_BOOKMARK]");

    db_ = std::make_shared<QzDatabase>();
    ASSERT_TRUE(Open());
    EXPECT_TRUE(db_->GetChannelTable()->Exists("CAM01"));
    log_.Clear();
    // The Insert into the missing table fails with exactly one line at warning or above. That line
    // names the table and the statement, and the channel row is still readable.
    EXPECT_FALSE(db_->GetBookmarkTable()->Insert(media_bookmark_s{}));
    const auto errors = log_.LinesFrom(common::kLogWarning);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find("no such table: T_BOOKMARK, Query:INSERT INTO [T_BOOKMARK]"),
              std::string::npos)
        << errors[0].text;
    EXPECT_EQ(RawFile(File()).Count("T_CHANNEL"), 1);
}

// A new file is filled aside and placed whole: a creation that fails half-way
// leaves neither the file nor its copy, and one that finds a file placed by
// another maker meanwhile drops its own copy and leaves that file alone.
TEST_F(CatalogueTest, CreationPlacesAWholeFileOrNothing) {
    const auto folder = File().parent_path();
    // The filler creates T_VER twice, so SQLite throws on the second CREATE. The exception must
    // reach the caller, and the folder must be left with neither the final file nor the copy being
    // filled.
    EXPECT_THROW(MakeDatabase(File(),
                              [](SQLite::Database& database) {
                                  database.exec("CREATE TABLE [T_VER]([VER]INTEGER)");
                                  database.exec("CREATE TABLE [T_VER]([VER]INTEGER)");
                              }),
                 SQLite::Exception);
    EXPECT_TRUE(test::FilesIn(folder).empty());

    const auto table = [](const char* name) {
        return [name](SQLite::Database& database) {
            database.exec(std::string("CREATE TABLE [") + name + "]([V]INTEGER)");
        };
    };
    // The first call places its file and returns true. The second finds that file already placed,
    // returns false and drops its own copy. The file then holds only T_FIRST, and the folder holds
    // that single file.
    EXPECT_TRUE(MakeDatabase(File(), table("T_FIRST")));
    EXPECT_FALSE(MakeDatabase(File(), table("T_SECOND")));
    EXPECT_EQ(RawFile(File()).Rows("SELECT name FROM sqlite_master"), Rows({{"T_FIRST"}}));
    EXPECT_EQ(test::FilesIn(folder), std::vector<std::filesystem::path>({File()}));

    // The catalogue's own creation goes the same way.
    EXPECT_TRUE(QzDatabase::CreateTables(Wide(File())));
    // CreateTables returns true on a file that is already placed, but leaves its content as it
    // was: still only T_FIRST, with no catalogue tables added.
    EXPECT_EQ(RawFile(File()).Rows("SELECT name FROM sqlite_master"), Rows({{"T_FIRST"}}));
}

TEST_F(CatalogueTest, OpenFailuresAreLoggedAndLeaveTheFileAlone) {
    const struct {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> make;
    } cases[] = {
        {"folder cannot be made",
         [](const auto& root) {
             // A plain file stands where a folder is needed, so the DB folder under it cannot be
             // made.
             test::WriteFile(root / "plain-file", "x");
             return root / "plain-file" / "DB" / "orvale.kvtdb";
         }},
        {"not a database",
         [](const auto& root) {
             // 4096 bytes of 'g' are not a valid SQLite header. The file is read back below to
             // show that the failed Open did not rewrite it.
             test::WriteFile(root / "garbage.kvtdb", std::string(4096, 'g'));
             return root / "garbage.kvtdb";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make(dir_.Path());
        // Recorded before Open, because only a case whose file already existed has content to
        // compare afterwards.
        const bool existed = std::filesystem::exists(file);
        log_.Clear();
        db_ = std::make_shared<QzDatabase>();

        EXPECT_FALSE(db_->Open(Wide(file)));
        EXPECT_TRUE(HasNoTables());
        const auto errors = log_.LinesFrom(common::kLogWarning);
        // Exactly one line at warning or above, and its severity must be error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].severity, common::kLogError);
        if (existed) {
            EXPECT_EQ(test::ReadFile(file), std::string(4096, 'g'));
        }
    }
}

TEST_F(CatalogueTest, ClosedCatalogueKeepsItsTablesButReportsNoConnection) {
    // Before any Open, the getters return null.
    EXPECT_TRUE(HasNoTables());
    ASSERT_TRUE(Open());
    const auto bookmarks = db_->GetBookmarkTable();
    db_->Close();

    // After Close, the getter still returns the same table object. Using that object then fails:
    // GetLastInsertRowId gives -1 and logs one fatal line.
    EXPECT_EQ(db_->GetBookmarkTable(), bookmarks);
    log_.Clear();
    EXPECT_EQ(bookmarks->GetLastInsertRowId(), -1);
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, common::kLogFatal);
    EXPECT_TRUE(test::EndsWith(lines[0].text, "): Failed to connect db.")) << lines[0].text;
}

// Every table operation, with the statement it runs and whether it writes.
struct Operation {
    // The text before "::" is the class name that LinePrefix expects at the start of the log line.
    const char* name;  // class::method
    std::function<bool(QzDatabase&)> run;
    std::string statement;
    bool writes;

    // Log lines name the table's own source file.
    std::string LinePrefix() const {
        const std::string text = name;
        return "[" + text.substr(0, text.find("::")) + "](LINE:";
    }
};

// Only id, scheduleId and disk are set. All other fields keep the struct's defaults, which show up
// as the 0s and 10s in the expected Insert and Update statements.
media_channel_s Channel() {
    media_channel_s channel;
    channel.id = "CAM01";
    channel.scheduleId = "1";
    channel.disk = "DE";
    return channel;
}

media_arb_s Arb() {
    media_arb_s arb;
    // Row id 5 is the value that UpdateReconnectTime and DeleteByRowId put in their WHERE clauses
    // below.
    arb.rowId = 5;
    arb.cameraId = "cam1";
    arb.disconnectTime = 1000;
    arb.trackId = 1;
    return arb;
}

media_bookmark_s Bookmark() {
    media_bookmark_s bookmark;
    // Row id 7 is the value that Update and DeleteByRowId match on.
    bookmark.rowId = 7;
    bookmark.guid = "CAM01";
    bookmark.startTime = 100;
    bookmark.endTime = 160;
    bookmark.description = "Door";
    bookmark.trackId = 1;
    return bookmark;
}

const std::vector<Operation>& Operations() {
    // Built once and shared by the three tests below. Each statement is the exact text expected
    // after ", Query:" in the error line. A "?" marks a value that is bound rather than written
    // into the text.
    static const std::vector<Operation> operations = {
        {"CommonTable::GetValue",
         [](QzDatabase& db) {
             bool value = false;
             return db.GetCommonTable()->GetValue("OVERWRITE", value);
         },
         "SELECT * FROM [T_COMMON] WHERE NAME = 'OVERWRITE'", false},
        {"CommonTable::SetValue",
         [](QzDatabase& db) { return db.GetCommonTable()->SetValue("DUALRECORD", false); },
         "UPDATE [T_COMMON] SET VALUE = 0 WHERE NAME = 'DUALRECORD'", true},
        {"DriveTable::SelectAll",
         [](QzDatabase& db) {
             std::map<std::string, media_drive_s> drives;
             return db.GetDriveTable()->SelectAll(drives);
         },
         "SELECT * FROM [T_DRIVE] ", false},
        {"DriveTable::Insert",
         [](QzDatabase& db) {
             return db.GetDriveTable()->Insert(
                 {"D", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_ALLOCATE, 7});
         },
         "INSERT INTO [T_DRIVE] VALUES('D',1,3)", true},
        {"DriveTable::Update",
         [](QzDatabase& db) {
             return db.GetDriveTable()->Update(
                 {"D", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_RELEASE, 7});
         },
         "UPDATE [T_DRIVE] SET STATUS = 2,TYPE = 3 WHERE NAME = 'D'", true},
        {"DriveTable::Delete", [](QzDatabase& db) { return db.GetDriveTable()->Delete("D"); },
         "DELETE FROM [T_DRIVE] WHERE NAME = 'D'", true},
        {"ArbTable::SelectAll",
         [](QzDatabase& db) {
             std::map<int64_t, media_arb_s> records;
             return db.GetArbTable()->SelectAll(records);
         },
         "SELECT rowid, * FROM [T_ARB] ", false},
        {"ArbTable::SelectByCameraId",
         [](QzDatabase& db) {
             std::map<int64_t, media_arb_s> records;
             return db.GetArbTable()->SelectByCameraId("cam1", records);
         },
         "SELECT rowid, * FROM [T_ARB] WHERE CAMERAID = ?", false},
        {"ArbTable::Insert",
         [](QzDatabase& db) {
             auto arb = Arb();
             return db.GetArbTable()->Insert(arb);
         },
         "INSERT INTO [T_ARB] VALUES(?,1000,0,1,0,0)", true},
        {"ArbTable::UpdateReconnectTime",
         [](QzDatabase& db) {
             auto arb = Arb();
             arb.reconnectTime = 2000;
             return db.GetArbTable()->UpdateReconnectTime(arb);
         },
         "UPDATE [T_ARB] SET RECONNECT_TIME = '2000' WHERE rowid = '5'", true},
        {"ArbTable::DeleteByRowId",
         [](QzDatabase& db) { return db.GetArbTable()->DeleteByRowId(5); },
         "DELETE FROM [T_ARB] WHERE rowid = '5'", true},
        {"ArbTable::DeleteByCameraId",
         [](QzDatabase& db) { return db.GetArbTable()->DeleteByCameraId("x' OR '1'='1"); },
         "DELETE FROM [T_ARB] WHERE CAMERAID = ?", true},
        {"ChannelTable::SelectAll",
         [](QzDatabase& db) {
             ChannelTable::ChannelMap channels;
             return db.GetChannelTable()->SelectAll(channels);
         },
         "SELECT * FROM [T_CHANNEL]", false},
        {"ChannelTable::SelectFailOver",
         [](QzDatabase& db) {
             ChannelTable::ChannelMap channels;
             return db.GetChannelTable()->SelectFailOver(channels);
         },
         "SELECT * FROM [T_CHANNEL] WHERE FAILOVERSTATUS = 1", false},
        {"ChannelTable::SelectNotFailOver",
         [](QzDatabase& db) {
             ChannelTable::ChannelMap channels;
             return db.GetChannelTable()->SelectNotFailOver(channels);
         },
         "SELECT * FROM [T_CHANNEL] WHERE FAILOVERSTATUS = 0", false},
        {"ChannelTable::Exists",
         [](QzDatabase& db) { return db.GetChannelTable()->Exists("CAM01"); },
         "SELECT * FROM [T_CHANNEL] WHERE ID = 'CAM01'", false},
        {"ChannelTable::Select",
         [](QzDatabase& db) {
             auto channel = Channel();
             return db.GetChannelTable()->Select(channel);
         },
         "SELECT * FROM [T_CHANNEL] WHERE ID = 'CAM01'", false},
        {"ChannelTable::Insert",
         [](QzDatabase& db) { return db.GetChannelTable()->Insert(Channel()); },
         "INSERT INTO [T_CHANNEL] VALUES('CAM01','1','DE',0,0,0,10,0,10,0,0,10,0,10,1,0,0,0,0)",
         true},
        {"ChannelTable::Update",
         [](QzDatabase& db) { return db.GetChannelTable()->Update(Channel()); },
         "UPDATE [T_CHANNEL] SET SCHEDULEID = '1', DISK = 'DE', RETENTIONTIME = 0, PROTOCOL = 0, "
         "MOTION_PRE_RECTIME = 0, MOTION_POST_RECTIME = 10, ALARM_PRE_RECTIME = 0, "
         "ALARM_POST_RECTIME = 10, VLOSS_PRE_RECTIME = 0, IV_PRE_RECTIME = 0, IV_POST_RECTIME = "
         "10, "
         "AUDIO_PRE_RECTIME = 0, AUDIO_POST_RECTIME = 10, AUDIO_RECORD = 1, ARB = 0, "
         "CONTINUOUS_ONLY_FOR_LOW = 0, ENCRYPT = 0, FAILOVERSTATUS = 0 WHERE ID = 'CAM01'",
         true},
        {"ChannelTable::UpdateDisk",
         [](QzDatabase& db) { return db.GetChannelTable()->UpdateDisk("CAM01", "DE"); },
         "UPDATE [T_CHANNEL] SET DISK = 'DE' WHERE ID = 'CAM01'", true},
        {"ChannelTable::UpdateScheduleId",
         [](QzDatabase& db) { return db.GetChannelTable()->UpdateScheduleId("CAM01", "2"); },
         "UPDATE [T_CHANNEL] SET SCHEDULEID = '2' WHERE ID = 'CAM01'", true},
        {"ChannelTable::Delete",
         [](QzDatabase& db) { return db.GetChannelTable()->Delete("CAM01"); },
         "DELETE FROM [T_CHANNEL] WHERE ID = 'CAM01'", true},
        {"BookmarkTable::SelectByGuid",
         [](QzDatabase& db) {
             std::map<long long, media_bookmark_s> bookmarks;
             return db.GetBookmarkTable()->SelectByGuid("CAM01", bookmarks);
         },
         "SELECT rowid, * FROM [T_BOOKMARK] WHERE GUID = ?", false},
        {"BookmarkTable::Insert",
         [](QzDatabase& db) { return db.GetBookmarkTable()->Insert(Bookmark()); },
         "INSERT INTO [T_BOOKMARK] VALUES(?,100,160,?,1,0)", true},
        {"BookmarkTable::Update",
         [](QzDatabase& db) { return db.GetBookmarkTable()->Update(Bookmark()); },
         "UPDATE [T_BOOKMARK] SET START_TIME = '100', END_TIME = '160', DESCRIPTION = ? WHERE "
         "rowid = '7'",
         true},
        {"BookmarkTable::DeleteByRowId",
         [](QzDatabase& db) { return db.GetBookmarkTable()->DeleteByRowId(7); },
         "DELETE FROM [T_BOOKMARK] WHERE rowid = '7'", true},
        {"BookmarkTable::DeleteByGuid",
         [](QzDatabase& db) { return db.GetBookmarkTable()->DeleteByGuid("CAM01"); },
         "DELETE FROM [T_BOOKMARK] WHERE GUID = ?", true},
    };
    return operations;
}

// A catalogue file that holds only T_VER opens, and then every operation
// fails on its missing table, which shows the statement it ran.
TEST_F(CatalogueTest, BrokenStatementLogsItsTextAndFails) {
    std::filesystem::create_directories(File().parent_path());
    // A file that holds T_VER is not blank, so Open accepts it without adding the other tables.
    // Every operation then hits a missing table.
    RawFile(File()).Exec("CREATE TABLE [T_VER]( [VER]INTEGER )");
    ASSERT_TRUE(Open());

    for (const auto& operation : Operations()) {
        SCOPED_TRACE(operation.name);
        log_.Clear();
        EXPECT_FALSE(operation.run(*db_));
        const auto lines = log_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, common::kLogError);
        EXPECT_NE(lines[0].text.find("no such table"), std::string::npos) << lines[0].text;
        // rfind with position 0 only matches at the start, so this checks that the line begins
        // with the table's class prefix.
        EXPECT_EQ(lines[0].text.rfind(operation.LinePrefix(), 0), 0u) << lines[0].text;
        EXPECT_TRUE(test::EndsWith(lines[0].text, ", Query:" + operation.statement))
            << lines[0].text;
        // A write that fails on a missing table must not set the modified mark.
        EXPECT_FALSE(db_->Modified());
    }
}

TEST_F(CatalogueTest, EveryOperationReportsAMissingConnection) {
    ASSERT_TRUE(Open());
    db_->Close();
    for (const auto& operation : Operations()) {
        SCOPED_TRACE(operation.name);
        log_.Clear();
        // On a closed catalogue, each operation fails with one fatal "Failed to connect db." line,
        // prefixed like the error lines with its own table's class.
        EXPECT_FALSE(operation.run(*db_));
        const auto lines = log_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, common::kLogFatal);
        EXPECT_TRUE(test::EndsWith(lines[0].text, "): Failed to connect db.")) << lines[0].text;
        EXPECT_EQ(lines[0].text.rfind(operation.LinePrefix(), 0), 0u) << lines[0].text;
    }
}

// Writes mark the catalogue for the next backup, also when they match no
// row; reads never do.
TEST_F(CatalogueTest, EveryWriteSetsTheModifiedMark) {
    ASSERT_TRUE(Open());
    for (const auto& operation : Operations()) {
        SCOPED_TRACE(operation.name);
        // Modified() returns an atomic. Clearing it before each operation makes the check below
        // see only that operation's effect.
        db_->Modified().exchange(false);
        // The result is ignored: some writes, such as the ARB update of row 5 that was never
        // inserted, may match no row, and they must still set the mark.
        operation.run(*db_);
        EXPECT_EQ(db_->Modified().load(), operation.writes);
    }
    // None of the operations logged a warning, so each ran against the full, newly made catalogue
    // without error.
    EXPECT_TRUE(log_.LinesFrom(common::kLogWarning).empty());
}

}  // namespace
}  // namespace orvale::recorder
