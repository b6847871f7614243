/*
 * Tests of the recorder's file writer, and of the cleanup of data files that no index row names.
 * Through HourFixture, tests create writers for an hour's track folder and write seconds to them.
 * They then check the hour's SQLite index with Query, or the data file's bytes directly. The first
 * group covers file names, index contents, the merging of kProfileArb and low-profile writers into
 * the shared hour index, repair of damaged indexes, a removed folder and an absent drive.
 * UnnamedDataFileTest then places writers on a fake drive D, where each writer marks its open data
 * file. It checks which stray files DeleteUnnamedDataFiles and ReclaimUnnamedDataFiles remove.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/VolumeProvider.h"
#include "recorder/database/DatabaseFile.h"
#include "recorder/store/MetaDataWriter.h"
#include "recorder/store/UnnamedDataFiles.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/store/HourFixture.h"
#include "tests/support/HourDatabase.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;
using recorder::FileWriter;
using recorder::kProfileArb;
using recorder::kProfileLow;
using recorder::kProfileNormal;

// Opens a fresh connection for each call and returns the first column of the first row as a 64-bit
// integer. The connection closes on return.
int64_t Query(const fs::path& file, const std::string& sql) {
    SQLite::Database db = test::HourDatabase(file.string());
    return db.execAndGet(sql).getInt64();
}

class FileWriterTest : public HourFixture {
  protected:
    // All profiles of the hour share this index, named after the hour's start.
    fs::path HourIndex() const { return Track() / "20240101130000.kvtidx"; }
};

// kHourStart + 1507 is 25 minutes 7 seconds into the hour. The data name shows 2507 for it, while
// both index names keep the hour's 0000 and differ only by profile extension.
TEST_F(FileWriterTest, NamesFollowTheStartTime) {
    EXPECT_EQ(FileWriter::MakeIndexFileName(kHourStart + 1507, kProfileNormal),
              "20240101130000.kvtidx");
    EXPECT_EQ(FileWriter::MakeIndexFileName(kHourStart + 1507, kProfileArb),
              "20240101130000.kvtarb");
    EXPECT_EQ(FileWriter::MakeDataFileName(kHourStart + 1507, kProfileNormal),
              "20240101132507.kvthdt");
    EXPECT_EQ(FileWriter::MakeDataFileName(kHourStart + 1507, kProfileLow),
              "20240101132507.kvtldt");
}

// Three seconds, 7 to 9, go into one data file named for second 7.
TEST_F(FileWriterTest, SecondsLandInTheDataFileAndTheIndex) {
    auto writer = MakeWriter(kProfileNormal, kHourStart + 7);
    const WriteResult result = WriteAndWait(*writer, Seconds(kHourStart + 7, kHourStart + 9));
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.lastTime, kHourStart + 9);
    EXPECT_EQ(result.trackId, 1);
    // More than three frames of 10000 bytes, because bytes also counts record overhead.
    EXPECT_GT(result.bytes, 3u * 10000u);

    const auto data = writer->GetDataFile();
    const fs::path dataPath = data->GetPath();
    EXPECT_EQ(dataPath.filename(), "20240101130007.kvthdt");
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX"), 3);
    // Records begin 4096 bytes into the data file.
    EXPECT_EQ(Query(HourIndex(), "SELECT min(OFFSET) FROM T_INDEX"), 4096);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX WHERE SIZE = 10000"), 3);
    // Each written second sets HIGH in the dual-track table and has a timeline row with MOTION set
    // and End clear.
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 3);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_TIMELINE WHERE MOTION = 1 AND End = 0"),
              3);

    // Each key frame's record lies where its row says, its bytes intact.
    const std::string bytes = ReadFile(dataPath);
    SQLite::Database db = test::HourDatabase(HourIndex().string());
    SQLite::Statement rows(db, "SELECT UTC, OFFSET FROM T_INDEX ORDER BY UTC");
    while (rows.executeStep()) {
        const auto offset = static_cast<size_t>(rows.getColumn(1).getInt64());
        // offset + 40 bounds both byte reads below.
        ASSERT_LT(offset + 40, bytes.size());
        EXPECT_EQ(static_cast<uint8_t>(bytes[offset + 2]), 1);  // record marker
        EXPECT_EQ(static_cast<uint8_t>(bytes[offset + 12 + 27]),
                  static_cast<uint8_t>(rows.getColumn(0).getInt64()));
    }

    // Read before Close, because the rows Close writes are compared with it.
    const int64_t writtenEnd = data->GetWrittenEnd();
    writer->Close();
    // Close marks only the last second's row with END = 1, its end offset and its end time.
    EXPECT_EQ(Query(HourIndex(), "SELECT UTC FROM T_INDEX WHERE END = 1"), kHourStart + 9);
    EXPECT_EQ(Query(HourIndex(), "SELECT ENDOFFSET FROM T_INDEX WHERE END = 1"), writtenEnd);
    EXPECT_EQ(Query(HourIndex(), "SELECT ENDTIME FROM T_INDEX WHERE END = 1"), kHourStart + 9);
    // After Close, the file ends exactly 1 << 20 bytes past the written end.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(dataPath)), writtenEnd + (1 << 20));
}

// A closed hour is ready for its first reader: the hour file by itself
// holds every row, with nothing left in the log to fold in, although the
// writer and a reader (a playback, say) still hold connections to it.
TEST_F(FileWriterTest, AClosedHourLeavesNoLogForItsFirstReaderToFoldIn) {
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    // Opened before any write, so a connection stays open on the index through the writes and the
    // close.
    SQLite::Database reader = test::HourDatabase(HourIndex().string());
    EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM T_INDEX").getInt64(), 0);
    WriteAllAndClose(
        *writer, {Seconds(kHourStart, kHourStart + 2), Seconds(kHourStart + 3, kHourStart + 4)});
    ASSERT_TRUE(writer->GetIndexFile());

    // A copy taken without any companion log file must still hold all five rows and the END mark.
    const fs::path alone = host_.Path() / "alone.kvtidx";
    fs::copy_file(HourIndex(), alone);
    EXPECT_EQ(Query(alone, "SELECT count(*) FROM T_INDEX"), 5);
    EXPECT_EQ(Query(alone, "SELECT UTC FROM T_INDEX WHERE END = 1"), kHourStart + 4);
    EXPECT_EQ(Query(alone, "SELECT count(*) FROM T_TIMELINE WHERE End = 0"), 5);
    // The connection opened before the writes also sees all five rows.
    EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM T_INDEX").getInt64(), 5);
}

TEST_F(FileWriterTest, NextDataFileReusesTheHourIndexAndProfilesShareIt) {
    // A 256 KiB first file takes ten seconds. Then a second normal file and a low-profile file
    // both start at second 10.
    auto first = MakeWriter(kProfileNormal, kHourStart, 256 << 10);
    WriteAndWait(*first, Seconds(kHourStart, kHourStart + 9));
    EXPECT_LT(first->GetRemainingSize(), 256 << 10);
    first->Close();
    auto second = MakeWriter(kProfileNormal, kHourStart + 10);
    auto low = MakeWriter(kProfileLow, kHourStart + 10);
    WriteAllAndClose(*second, {Seconds(kHourStart + 10, kHourStart + 11)});
    WriteAllAndClose(*low, {Seconds(kHourStart + 10, kHourStart + 12, 2000)});

    // T_INDEX holds 10 + 2 normal rows, while the three low-profile seconds go to T_LOWINDEX.
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX"), 12);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(DISTINCT NAME) FROM T_INDEX"), 2);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX WHERE END = 1"), 2);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_LOWINDEX"), 3);
    // The dual-track table holds one row per second of the hour, 3600. Only seconds 10 and 11 have
    // both HIGH and LOW set.
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_DUALTRACKINDEX"), 3600);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH AND LOW"), 2);
    EXPECT_TRUE(fs::exists(Track() / "20240101130010.kvtldt"));
}

// An hour index that a crash left without its pre-filled rows is completed by
// the writer that finds it, so that its seconds can be played and searched.
TEST_F(FileWriterTest, AnHourIndexLeftWithoutItsRowsIsCompleted) {
    // Three leftovers: an empty file, a database with only user_version set, and the tables with a
    // couple of rows.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> leftovers = {
        {"zero-length", [](const fs::path& file) { test::WriteFile(file, ""); }},
        {"without tables",
         [](const fs::path& file) {
             SQLite::Database db =
                 test::HourDatabase(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("PRAGMA user_version = 7");
         }},
        {"part of the rows",
         [](const fs::path& file) {
             ASSERT_TRUE(recorder::IndexFile::CreateTables(file));
             SQLite::Database db = test::HourDatabase(file.string(), SQLite::OPEN_READWRITE);
             db.exec("INSERT INTO T_DUALTRACKINDEX VALUES(1704114000, 0, 1)");
             db.exec("INSERT INTO T_TIMELINE (UTC, End) VALUES(1704114001, 1)");
         }},
    };
    for (const auto& [name, leave] : leftovers) {
        SCOPED_TRACE(name);
        // Each case starts from an empty track folder.
        fs::remove_all(Track());
        fs::create_directories(Track());
        leave(HourIndex());
        auto writer = MakeWriter(kProfileNormal, kHourStart + 5);
        EXPECT_EQ(
            WriteAllAndClose(*writer, {Seconds(kHourStart + 5, kHourStart + 6)}).front().error, 0);

        // Whatever was left, the writer ends with full tables, and only its own two seconds are
        // marked in them.
        EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_DUALTRACKINDEX"), 3600);
        EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_TIMELINE"), 3601);
        EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX"), 2);
        EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_TIMELINE WHERE End = 0"), 2);
        EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 2);
        auto reader = recorder::FileReader::Create(Track(), kProfileNormal, "", pool_.IoService(),
                                                   nullptr, folders_);
        ASSERT_TRUE(reader->OpenIndexFile(kHourStart));
        // A forward search from the hour's start lands on second 5, the first written key.
        EXPECT_EQ(reader->FindIndexAt(kHourStart, true), kHourStart + 5);
    }
}

TEST_F(FileWriterTest, RemainingSizeCountsQueuedBuffers) {
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    const auto data = writer->GetDataFile();
    // Hold the channel's queue with a command that finishes only when told.
    std::promise<recorder::WriteCommandHandler::Done> held;
    // Blocks cam1's queue with a command that parks its Done callback in a promise, so the writes
    // below stay queued.
    writes_->Enqueue("cam1", {[&held](unsigned, recorder::WriteCommandHandler::Done done) {
                                  held.set_value(std::move(done));
                              },
                              nullptr});
    auto b1 = Seconds(kHourStart, kHourStart + 1);
    auto b2 = Seconds(kHourStart + 2, kHourStart + 2);
    auto empty = std::make_shared<recorder::WriteBuffer>(4096);
    const auto used1 = static_cast<int64_t>(b1->UsedLength());
    const auto used2 = static_cast<int64_t>(b2->UsedLength());
    std::promise<void> written;
    int results = 0;
    auto count = [&](uint32_t, int32_t, const std::string&, uint64_t, int64_t, int32_t) {
        if (++results == 3) written.set_value();
    };
    writer->Write(b1, count);
    writer->Write(b2, count);
    writer->Write(empty, count);
    // Queued buffers already count against the remaining size; the empty buffer subtracts nothing.
    EXPECT_EQ(writer->GetRemainingSize(),
              data->GetFileSize() - data->GetWrittenEnd() - used1 - used2);
    // Calling the parked Done frees the queue. The three write results then arrive and the third
    // one sets written.
    held.get_future().get()(0, 0, "", 0, 0, 0);
    ASSERT_EQ(written.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    writer->Close();
}

TEST_F(FileWriterTest, ArbWritersMergeIntoTheHourUnderTheirOwnNames) {
    auto normal = MakeWriter(kProfileNormal, kHourStart);
    WriteAllAndClose(*normal, {Seconds(kHourStart, kHourStart + 1)});
    for (const int64_t start : {kHourStart + 30, kHourStart + 40}) {
        // Each kProfileArb writer has the hour's .kvtarb index while it is open. By the end of its
        // close, that index has been merged into the main index and removed.
        auto arb = MakeWriter(kProfileArb, start);
        EXPECT_TRUE(fs::exists(Track() / "20240101130000.kvtarb"));
        WriteAllAndClose(*arb, {Seconds(start, start + 1)});
        EXPECT_FALSE(fs::exists(Track() / "20240101130000.kvtarb"));
    }
    // Six rows under three data file names: two seconds from the normal writer and two from each
    // kProfileArb writer.
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX"), 6);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(DISTINCT NAME) FROM T_INDEX"), 3);
    EXPECT_EQ(
        Query(HourIndex(), "SELECT count(*) FROM T_INDEX WHERE NAME = '20240101130040.kvthdt'"), 2);
    // Only the four kProfileArb seconds carry ARB = 1 in the timeline, while HIGH is set for all
    // six.
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_TIMELINE WHERE ARB = 1 AND End = 0"), 4);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 6);
}

TEST_F(FileWriterTest, ArbMergeCreatesAMissingHourIndex) {
    auto arb = MakeWriter(kProfileArb, kHourStart + 5);
    // With no hour index present, the merge creates one complete with its 3601 timeline rows.
    WriteAllAndClose(*arb, {Seconds(kHourStart + 5, kHourStart + 6)});
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX"), 2);
    EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_TIMELINE"), 3601);
}

TEST_F(FileWriterTest, RemovedHourFolderStopsTheWriter) {
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    // Removes the track folder after the writer was created, so the next write must fail and Close
    // must not recreate the folder.
    fs::remove_all(Track());
    EXPECT_FALSE(writer->FolderExists());
    const WriteResult result = WriteAndWait(*writer, Seconds(kHourStart, kHourStart));
    EXPECT_NE(result.error, 0);
    writer->Close();  // returns at once: nothing queued, no folder
    EXPECT_FALSE(fs::exists(Track()));
}

TEST_F(FileWriterTest, AbsentDriveGetsNoFolders) {
    auto volumes = std::make_shared<FakeVolumeProvider>();
    volumes->AddFixed('D', host_.Str(), 100 * kGiB, 50 * kGiB);
    // Drive D is registered but marked absent, so every create call below fails and no folder
    // appears.
    volumes->SetPresent('D', false);
    platform::InstallVolumeProvider(volumes);
    auto writer = FileWriter::Create(1, Track(), "D", pool_.IoService(), writes_, folders_);
    const recorder::record_file_info_s location{"cam1", 1, kHourStart, kProfileNormal};
    EXPECT_FALSE(writer->CreateDataFile(location, 1 << 20));
    EXPECT_FALSE(writer->CreateIndexFile(location));
    recorder::MetaDataWriter meta(1, Track(), folders_, "D");
    EXPECT_FALSE(meta.Open(location, 0));
    EXPECT_FALSE(fs::exists(Track()));
    // Clears the global provider so later tests do not see drive D.
    platform::InstallVolumeProvider(nullptr);
}

TEST_F(FileWriterTest, WriterHoldsItsHourInUse) {
    const std::string hour = recorder::HourFolderKeyOfTrackFolder(Track());
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    // The hour stays in use from creation until the writer is both closed and released.
    EXPECT_TRUE(folders_->IsInUse(hour));
    writer->Close();
    writer.reset();
    EXPECT_FALSE(folders_->IsInUse(hour));
}

// Writers on drive D, whose root is the host folder, as a drive makes them:
// each marks its data file open until its close.
class UnnamedDataFileTest : public FileWriterTest {
  protected:
    void SetUp() override {
        FileWriterTest::SetUp();
        volumes_->AddFixed('D', host_.Str(), 100 * kGiB, 50 * kGiB);
        // Flushes every 10 ms for this group; TearDown resets the policy before the base tears
        // down.
        FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(10)});
    }
    void TearDown() override {
        FileWriter::SetFlushPolicyForTesting({});
        FileWriterTest::TearDown();
    }
    // Creates a 2 MiB data file and the hour index, both placed through drive D.
    std::shared_ptr<FileWriter> MakeWriterOnD(int64_t start) {
        auto writer = FileWriter::Create(1, Track(), "D", pool_.IoService(), writes_, folders_);
        const recorder::record_file_info_s location{"cam1", 1, start, kProfileNormal};
        EXPECT_TRUE(writer->CreateDataFile(location, 2 << 20));
        EXPECT_TRUE(writer->CreateIndexFile(location));
        return writer;
    }
    // Root under which open-file marks are kept, as OpenMarkPath takes it.
    fs::path Root() const { return host_.Path() / "KVTRecordData"; }
    fs::path File(int64_t second) const {
        return Track() / FileWriter::MakeDataFileName(second, kProfileNormal);
    }
    // A data file nothing writes and no row names, as a crash leaves one.
    void Stray(int64_t second) const { std::ofstream(File(second)) << "stray"; }

    InstalledFakeVolumes volumes_;
};

// A writer that stores seconds of the hour anew in a file of its own takes
// their rows from the earlier file; at its close the earlier file goes once
// no row names it, and stays while one still does.
TEST_F(UnnamedDataFileTest, AnEarlierFileGoesAtTheCloseOnceNoRowNamesIt) {
    // With again = 4, the second writer rewrites all five seconds, so no row names the first file
    // and it goes at the close. With again = 2, seconds 3 and 4 still name the first file, so it
    // stays.
    for (const int64_t again : {4, 2}) {
        SCOPED_TRACE(again);
        fs::remove_all(Track());
        auto first = MakeWriterOnD(kHourStart);
        ASSERT_EQ(WriteAndWait(*first, Seconds(kHourStart, kHourStart + 4)).error, 0);
        first->Close();
        auto second = MakeWriterOnD(kHourStart);  // the name is taken: the next one
        ASSERT_EQ(WriteAndWait(*second, Seconds(kHourStart, kHourStart + again)).error, 0);
        EXPECT_TRUE(fs::exists(File(kHourStart)));
        second->Close();
        EXPECT_EQ(fs::exists(File(kHourStart)), again < 4);
        EXPECT_TRUE(fs::exists(File(kHourStart + 1)));
        // Five rows in both cases: rewritten seconds replace their rows instead of adding to them.
        EXPECT_EQ(Query(HourIndex(), "SELECT count(*) FROM T_INDEX"), 5);
    }
}

// Only a file no writer holds goes: not one whose writer is open (its lock
// and its mark), nor one a writer has marked and not made its own yet.
TEST_F(UnnamedDataFileTest, AnUnnamedFileGoesOnlyWhenNoWriterHoldsIt) {
    // Four files: one named by rows, one held by an open writer, an unmarked stray at 200, and a
    // stray at 300 whose mark is taken.
    auto named = MakeWriterOnD(kHourStart);
    ASSERT_EQ(WriteAndWait(*named, Seconds(kHourStart, kHourStart + 1)).error, 0);
    named->Close();
    auto open = MakeWriterOnD(kHourStart + 100);
    Stray(kHourStart + 200);
    const auto marked = recorder::OpenDataFileMark::Take(Root(), File(kHourStart + 300));
    ASSERT_NE(marked, nullptr);
    Stray(kHourStart + 300);

    // Only the stray at 200 goes: the first file is named by rows, 100 has an open writer and 300
    // has a live mark.
    EXPECT_EQ(recorder::DeleteUnnamedDataFiles(Track(), Root()), 1);
    EXPECT_TRUE(fs::exists(File(kHourStart)));
    EXPECT_TRUE(fs::exists(File(kHourStart + 100)));
    EXPECT_FALSE(fs::exists(File(kHourStart + 200)));
    EXPECT_TRUE(fs::exists(File(kHourStart + 300)));
    // A writer that stored nothing leaves nothing.
    open->Close();
    EXPECT_FALSE(fs::exists(File(kHourStart + 100)));
}

// An hour's index set aside as damaged keeps the data files its rows name
// (with the rows its log held); one that cannot be read at all keeps every
// file of the hour.
TEST_F(UnnamedDataFileTest, AnIndexSetAsideAsDamagedKeepsTheFilesItNames) {
    {
        auto named = MakeWriterOnD(kHourStart);
        ASSERT_EQ(WriteAndWait(*named, Seconds(kHourStart, kHourStart + 1)).error, 0);
        named->Close();
    }
    fs::path aside;
    // Moves the index aside as damaged; the new path is returned through aside.
    ASSERT_TRUE(
        recorder::MoveDamagedDatabaseAside(HourIndex(), 1704114000, "index database", &aside));
    Stray(kHourStart + 200);
    // The set-aside index still names the first file, so only the new stray goes.
    EXPECT_EQ(recorder::DeleteUnnamedDataFiles(Track(), Root()), 1);
    EXPECT_TRUE(fs::exists(File(kHourStart)));
    EXPECT_FALSE(fs::exists(File(kHourStart + 200)));

    // Zeroes the first 100 bytes of the set-aside index. Opening with in as well avoids truncating
    // the file, and the result can no longer be read as a database.
    std::ofstream(aside, std::ios::binary | std::ios::in) << std::string(100, '\0');
    Stray(kHourStart + 300);
    // No count is returned when a set-aside index cannot be read, and nothing is deleted, so both
    // files stay.
    EXPECT_EQ(recorder::DeleteUnnamedDataFiles(Track(), Root()), std::nullopt);
    EXPECT_TRUE(fs::exists(File(kHourStart)));
    EXPECT_TRUE(fs::exists(File(kHourStart + 300)));
}

// A start looks at the hours of the marks no writer holds: their unnamed
// files and the marks go; a held mark and its file stay.
TEST_F(UnnamedDataFileTest, AStartReclaimsTheHoursOfMarksNoWriterHolds) {
    auto named = MakeWriterOnD(kHourStart);
    ASSERT_EQ(WriteAndWait(*named, Seconds(kHourStart, kHourStart + 1)).error, 0);
    named->Close();
    Stray(kHourStart + 200);
    Stray(kHourStart + 300);
    // Marks a killed writer left: they are files, and nothing holds them.
    std::ofstream(recorder::OpenMarkPath(Root(), File(kHourStart)));
    std::ofstream(recorder::OpenMarkPath(Root(), File(kHourStart + 200)));
    const auto held = recorder::OpenDataFileMark::Take(Root(), File(kHourStart + 300));
    ASSERT_NE(held, nullptr);

    // One file goes, the stray at 200. The first file is named by rows, and 300's mark is still
    // held.
    EXPECT_EQ(recorder::ReclaimUnnamedDataFiles(Root()), 1);
    EXPECT_TRUE(fs::exists(File(kHourStart)));
    EXPECT_FALSE(fs::exists(File(kHourStart + 200)));
    EXPECT_TRUE(fs::exists(File(kHourStart + 300)));
    // Unheld marks go even when their data file stays.
    EXPECT_FALSE(fs::exists(recorder::OpenMarkPath(Root(), File(kHourStart))));
    EXPECT_FALSE(fs::exists(recorder::OpenMarkPath(Root(), File(kHourStart + 200))));
    EXPECT_TRUE(fs::exists(recorder::OpenMarkPath(Root(), File(kHourStart + 300))));
}

}  // namespace
}  // namespace orvale::test
