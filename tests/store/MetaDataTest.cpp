/*
 * Exercises the per-hour metadata store: a template database kept under the host folder, hour
 * files opened through a writer, batch inserts, reads by UTC range, extension scans, damage
 * handling and in-use tracking, plus the one-second frame buffer and the extension builder. The
 * fixture points the host folder at a fresh temp directory and creates the template before each
 * test. OpenHour opens kTime's hour through a member writer. Several tests then open the hour's
 * SQLite file directly, to inspect how columns are stored or to plant triggers and damage that the
 * store must then handle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/HostFolder.h"
#include "platform/Time.h"
#include "recorder/recording/Recorder.h"
#include "recorder/storage/FolderInUseContainer.h"
#include "recorder/store/MetaDataFile.h"
#include "recorder/store/MetaDataWriter.h"
#include "tests/support/HourDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/Times.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

using test::UtcSeconds;

// Content is copied byte by byte from the string. The defaults, dataType 0 and "xml", are what the
// ReadXml test treats as XML rows; a dataType of 1 is left out there.
std::shared_ptr<MetaDataFrame> Frame(int64_t utc, uint32_t timestamp, std::string content,
                                     uint32_t dataType = 0, std::string encoding = "xml") {
    auto frame = std::make_shared<MetaDataFrame>();
    frame->utc = utc;
    frame->timestamp = timestamp;
    frame->dataType = dataType;
    frame->encodingType = std::move(encoding);
    frame->content.assign(content.begin(), content.end());
    return frame;
}

// Turns stored bytes back into a string for comparison; an empty vector gives an empty string.
std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class MetaDataTest : public ::testing::Test {
  protected:
    // The host folder is set before CreateTemplate, so the template lands in this test's temp
    // directory; a failed assert here skips the test body.
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        ASSERT_TRUE(MetaDataFile::CreateTemplate());
    }
    // Undoes SetUp's host folder setting so it does not outlive this test's temp directory.
    void TearDown() override { platform::SetHostFolder(""); }

    fs::path TrackFolder() const {
        // The date and hour parts are those of kTime; the hour files named by MakeFileName are
        // looked for here.
        return host_.Path() / "KVTRecordData" / "cam1" / "2024" / "01" / "31" / "23" / "0001";
    }

    // Opens the hour of kTime through a writer, as a recorder does.
    std::shared_ptr<MetaDataFile> OpenHour(int64_t prealloc = 0) {
        // The writer is kept as a member so the hour stays open after OpenHour returns; calling
        // OpenHour again replaces and destroys the earlier writer, while a File() pointer a test
        // still holds stays usable.
        writer_ = std::make_unique<MetaDataWriter>(1, TrackFolder(), folders_);
        EXPECT_TRUE(writer_->Open({"cam1", 1, kTime, kProfileNormal}, prealloc));
        return writer_->File();
    }

    // 23:10:05 on 2024-01-31; its hour starts at 23:00:00, which gives the file name
    // 20240131230000.kvtmtd.
    const int64_t kTime = UtcSeconds(2024, 1, 31, 23, 10, 5);
    test::TempDir host_;
    // Shared by every writer and file in a test, so WriterAndFileHoldTheHourInUse can watch who
    // still holds the hour.
    std::shared_ptr<FolderInUseContainer> folders_ = FolderInUseContainer::Create();
    std::unique_ptr<MetaDataWriter> writer_;
};

TEST_F(MetaDataTest, StaleTemplateIsReplacedByAFreshOne) {
    const fs::path path = MetaDataFile::TemplatePath();
    test::WriteFile(path, "not a database");
    // The exact schema text below, tab runs included, is compared, so any whitespace change in the
    // created tables fails this test.
    ASSERT_TRUE(MetaDataFile::CreateTemplate());
    SQLite::Database db = test::HourDatabase(path.string());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM T_VER").getInt(), 1);
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name='T_METADATA'").getString(),
              "CREATE TABLE [T_METADATA]( \t\t\t\t\t\t [UTC] INTEGER \t\t\t\t\t\t,[TIMESTAMP] int "
              "\t\t\t\t\t\t,[DATATYPE] int \t\t\t\t\t\t,[ENCODINGTYPE] VARCHAR(255) "
              "\t\t\t\t\t\t,[CONTENT] BLOB \t\t\t\t\t\t,[EXTENSION] BLOB \t\t\t\t\t\t)");
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name='T_VER'").getString(),
              "CREATE TABLE [T_VER]( \t\t\t\t\t[VER]INTEGER \t\t\t\t\t)");
}

TEST_F(MetaDataTest, HourFileIsNamedAfterItsUtcHour) {
    EXPECT_EQ(MetaDataFile::MakeFileName(kTime), "20240131230000.kvtmtd");
    auto file = OpenHour();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Path(), TrackFolder() / "20240131230000.kvtmtd");
    EXPECT_TRUE(fs::exists(file->Path()));
}

TEST_F(MetaDataTest, RoundTripKeepsBytesNullContentAndEmptyExtension) {
    auto file = OpenHour();
    auto withExtension = Frame(kTime, 100, "<a/>");
    withExtension->extension = {1, 2, 3};
    auto empty = Frame(kTime, 200, "");
    auto quoted = Frame(kTime + 1, 300, "<b/>", 0, "x'ml");
    ASSERT_TRUE(file->Insert({withExtension, empty, quoted}));

    // Read appends rather than clearing, so the preloaded "kept" row stays first and three stored
    // rows make four.
    MetaDataFrames rows{Frame(0, 0, "kept")};
    // Both ends of the range are inclusive: the frame at kTime + 1 is read back.
    ASSERT_TRUE(file->Read(kTime, kTime + 1, rows));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Text(rows[0]->content), "kept");
    EXPECT_EQ(rows[1]->utc, kTime);
    EXPECT_EQ(rows[1]->timestamp, 100u);
    EXPECT_EQ(Text(rows[1]->content), "<a/>");
    EXPECT_EQ(rows[1]->extension, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(rows[2]->content.empty());
    EXPECT_EQ(rows[3]->encodingType, "x'ml");

    // Checks storage directly: the empty content is kept as SQL NULL, while the extension that was
    // never set is a zero-length blob, not NULL.
    SQLite::Database db = test::HourDatabase(file->Path().string());
    SQLite::Statement types(db,
                            "SELECT typeof(CONTENT), typeof(EXTENSION), length(EXTENSION) "
                            "FROM T_METADATA WHERE TIMESTAMP = 200");
    ASSERT_TRUE(types.executeStep());
    EXPECT_EQ(types.getColumn(0).getString(), "null");
    EXPECT_EQ(types.getColumn(1).getString(), "blob");
    EXPECT_EQ(types.getColumn(2).getInt(), 0);
}

// A blob edited into the file larger than any the engine writes is not
// read: the row is left out, the rows beside it are read.
TEST_F(MetaDataTest, ARowLargerThanTheEngineWritesIsLeftOut) {
    auto file = OpenHour();
    ASSERT_TRUE(file->Insert({Frame(kTime, 100, "<a/>"), Frame(kTime + 1, 200, "<b/>")}));
    {
        SQLite::Database db = test::HourDatabase(file->Path().string(), SQLite::OPEN_READWRITE);
        // Only the row with timestamp 100 gets a blob one byte past the read limit.
        db.exec("UPDATE T_METADATA SET CONTENT = zeroblob(" +
                std::to_string(MetaDataFile::kMaxBlobBytes + 1) + ") WHERE TIMESTAMP = 100");
    }
    // Keeps the read limit at or above the largest frame the recorder takes, so rows the engine
    // writes are never dropped by it.
    static_assert(MetaDataFile::kMaxBlobBytes >= Recorder::kMaxFrameSize);
    MetaDataFrames rows;
    ASSERT_TRUE(file->Read(kTime, kTime + 1, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Text(rows[0]->content), "<b/>");
}

TEST_F(MetaDataTest, FailedInsertStoresNothingOfTheSecond) {
    auto file = OpenHour();
    {
        SQLite::Database db = test::HourDatabase(file->Path().string(), SQLite::OPEN_READWRITE);
        // The trigger is added through a separate connection that closes at the end of this scope,
        // before Insert runs.
        db.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON T_METADATA WHEN NEW.TIMESTAMP = 666 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // The middle frame is refused; the test expects the frame before it to be gone too, so a batch
    // is stored whole or not at all.
    EXPECT_FALSE(
        file->Insert({Frame(kTime, 1, "a"), Frame(kTime, 666, "b"), Frame(kTime, 3, "c")}));
    MetaDataFrames rows;
    ASSERT_TRUE(file->Read(kTime - 3600, kTime + 3600, rows));
    EXPECT_TRUE(rows.empty());
}

// A second stored again (a conversion run again) keeps the rows of its last
// store only, by the writer that stored it first and by a later one; a
// failed store of it keeps the earlier rows.
TEST_F(MetaDataTest, ASecondStoredAgainKeepsOnlyItsLastRows) {
    // Renders each row as its offset from kTime and its content, in read order, e.g. "1:c".
    const auto contents = [this](std::shared_ptr<MetaDataFile> file) {
        MetaDataFrames rows;
        EXPECT_TRUE(file->Read(kTime - 3600, kTime + 3600, rows));
        std::vector<std::string> texts;
        for (const auto& row : rows) {
            texts.push_back(std::to_string(row->utc - kTime) + ":" + Text(row->content));
        }
        return texts;
    };
    auto file = OpenHour();
    // Seconds 0, 1 and 2 each get rows "a" and "b".
    for (int s = 0; s < 3; ++s) {
        ASSERT_TRUE(file->Insert({Frame(kTime + s, 1, "a"), Frame(kTime + s, 2, "b")}));
    }
    // Storing second 1 again replaces both of its rows with "c".
    ASSERT_TRUE(file->Insert({Frame(kTime + 1, 3, "c")}));
    EXPECT_EQ(contents(file), (std::vector<std::string>{"0:a", "0:b", "1:c", "2:a", "2:b"}));

    auto later = OpenHour();  // a new connection, as a later run's writer has
    // The later writer's second 0 replaces "a" and "b"; second 3 is stored twice, and only "g"
    // remains.
    ASSERT_TRUE(later->Insert({Frame(kTime, 4, "d"), Frame(kTime, 5, "e")}));
    ASSERT_TRUE(later->Insert({Frame(kTime + 3, 6, "f")}));
    ASSERT_TRUE(later->Insert({Frame(kTime + 3, 7, "g")}));
    EXPECT_EQ(contents(later),
              (std::vector<std::string>{"0:d", "0:e", "1:c", "2:a", "2:b", "3:g"}));

    {
        SQLite::Database db = test::HourDatabase(later->Path().string(), SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON T_METADATA WHEN NEW.TIMESTAMP = 666 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // A refused store of second 2 must keep that second's earlier rows "a" and "b".
    EXPECT_FALSE(later->Insert({Frame(kTime + 2, 666, "x")}));
    ASSERT_TRUE(later->Insert({Frame(kTime + 1, 8, "h")}));
    EXPECT_EQ(contents(later),
              (std::vector<std::string>{"0:d", "0:e", "1:h", "2:a", "2:b", "3:g"}));
}

// Rows go in out of time order; ReadXml must return only dataType 0 rows within [kTime, kTime +
// 5], sorted by UTC, dropping "other" (dataType 1) and "outside" (kTime + 9).
TEST_F(MetaDataTest, ReadXmlTakesOnlyXmlRowsInTimeOrder) {
    auto file = OpenHour();
    ASSERT_TRUE(file->Insert({Frame(kTime + 2, 1, "late"), Frame(kTime, 2, "other", 1),
                              Frame(kTime + 1, 3, "early"), Frame(kTime + 9, 4, "outside")}));
    MetaDataFrames rows;
    ASSERT_TRUE(file->ReadXml(kTime, kTime + 5, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Text(rows[0]->content), "early");
    EXPECT_EQ(Text(rows[1]->content), "late");
}

TEST_F(MetaDataTest, MissingHourIsAFailureThatLeavesTheOutputAlone) {
    // Create on a path where no file exists: both Read and Insert fail, so Create alone does not
    // make the file.
    auto file = MetaDataFile::Create(TrackFolder() / "20240131220000.kvtmtd", folders_);
    MetaDataFrames rows{Frame(0, 0, "kept")};
    EXPECT_FALSE(file->Read(0, kTime, rows));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_FALSE(file->Insert({Frame(kTime, 1, "a")}));
}

TEST_F(MetaDataTest, ReadingCreatesNothingAndStepsThroughExtensionsInOrder) {
    const fs::path path = TrackFolder() / "20240131230000.kvtmtd";
    auto missing = MetaDataFile::Create(path, folders_);
    // A failed open for reading must not create the track folder either.
    EXPECT_FALSE(missing->OpenForReading());
    EXPECT_FALSE(fs::exists(TrackFolder()));

    auto file = OpenHour();
    // Builds an XML-sized frame whose extension bytes are the given string; dataType 1 marks a
    // frame the scan should skip.
    auto withExtension = [](int64_t utc, std::string extension, uint32_t dataType = 0) {
        auto frame = Frame(utc, 0, "<x/>", dataType);
        frame->extension.assign(extension.begin(), extension.end());
        return frame;
    };
    ASSERT_TRUE(file->Insert({withExtension(kTime + 2, "c")}));
    // One second's frames keep the order in which they were stored.
    ASSERT_TRUE(file->Insert({withExtension(kTime + 1, "b1"), withExtension(kTime + 1, "other", 1),
                              withExtension(kTime + 1, ""), withExtension(kTime + 1, "b3")}));
    ASSERT_TRUE(file->Insert({withExtension(kTime, "a"), withExtension(kTime + 9, "outside")}));
    // Both holders are released before the modification time is taken, so the later comparison
    // measures only the reader's effect.
    writer_.reset();
    file.reset();
    const auto before = fs::last_write_time(path);

    auto reader = MetaDataFile::Create(path, folders_);
    ASSERT_TRUE(reader->OpenForReading());
    std::vector<std::pair<int64_t, std::string>> seen;
    reader->ReadExtensions(kTime, kTime + 5, [&](int64_t utc, const uint8_t* bytes, size_t size) {
        // An empty extension arrives as a null pointer with size 0; the pointer and the size must
        // agree on emptiness.
        EXPECT_EQ(bytes == nullptr, size == 0);
        seen.emplace_back(utc, std::string(reinterpret_cast<const char*>(bytes), size));
    });
    using Seen = std::vector<std::pair<int64_t, std::string>>;
    // "other" (dataType 1) and "outside" are skipped; within kTime + 1 the empty extension keeps
    // its stored place between "b1" and "b3".
    EXPECT_EQ(seen, (Seen{{kTime, "a"},
                          {kTime + 1, "b1"},
                          {kTime + 1, ""},
                          {kTime + 1, "b3"},
                          {kTime + 2, "c"}}));
    // The reading connection refuses to write, and leaves no file behind.
    EXPECT_FALSE(reader->Insert({Frame(kTime, 1, "x")}));
    reader.reset();
    // An unchanged time and a folder holding only the hour file show that the read-only connection
    // wrote nothing and left no side file.
    EXPECT_EQ(fs::last_write_time(path), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TrackFolder())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"20240131230000.kvtmtd"});
}

TEST_F(MetaDataTest, NewFileIsPreSizedAndAnExistingOneNeverShrunk) {
    // 1 << 20 is 1,048,576 bytes of preallocation for a new file.
    auto file = OpenHour(1 << 20);
    EXPECT_GE(fs::file_size(file->Path()), 1u << 20);
    ASSERT_TRUE(file->Insert({Frame(kTime, 1, "a")}));
    writer_.reset();
    const auto size = fs::file_size(TrackFolder() / "20240131230000.kvtmtd");
    // Reopening with a smaller 4096-byte request must not truncate the file, and the row stored
    // earlier must still read back.
    auto again = OpenHour(4096);
    EXPECT_GE(fs::file_size(again->Path()), size);
    MetaDataFrames rows;
    ASSERT_TRUE(again->Read(kTime, kTime, rows));
    EXPECT_EQ(rows.size(), 1u);
}

// What a crash during an earlier, non-atomic creation could leave: a file of
// the hour's name without tables. The writer completes it instead of failing
// every second of the hour.
TEST_F(MetaDataTest, AHourFileLeftWithoutItsTablesIsCompleted) {
    fs::create_directories(TrackFolder());
    // An empty file of the hour's name, with no tables, exists before the writer opens the hour.
    test::WriteFile(TrackFolder() / "20240131230000.kvtmtd", "");
    auto file = OpenHour();
    ASSERT_TRUE(file->Insert({Frame(kTime, 1, "a")}));
    MetaDataFrames rows;
    ASSERT_TRUE(file->Read(kTime, kTime, rows));
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(MetaDataTest, WriterAndFileHoldTheHourInUse) {
    const std::string hour = HourFolderKeyOfTrackFolder(TrackFolder());
    auto file = OpenHour();
    auto reader = MetaDataFile::Create(file->Path(), folders_);
    writer_.reset();
    file.reset();
    // Releasing the writer and its file is not enough; the reader made from the same path still
    // holds the hour until it is reset.
    EXPECT_TRUE(folders_->IsInUse(hour));
    reader.reset();
    EXPECT_FALSE(folders_->IsInUse(hour));
}

// A damaged hour file met by its writer's insert is set aside as it was,
// and the second goes into a new file of the hour; the writer is told. A
// reader's look at it changes nothing.
TEST_F(MetaDataTest, ADamagedFileIsSetAsideByItsWriterOnly) {
    // A temporary writer stores one row, then is released before the file is damaged.
    ASSERT_TRUE(OpenHour()->Insert({Frame(kTime, 1, "a")}));
    writer_.reset();
    const fs::path path = TrackFolder() / MetaDataFile::MakeFileName(kTime);
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        const std::vector<char> zeros(4096, 0);
        file.seekp(8192);  // the root page of T_METADATA
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        ASSERT_TRUE(file.good());
    }
    // Size after damage, later compared with the set-aside copy to show it was moved unchanged.
    const auto size = fs::file_size(path);
    auto reader = MetaDataFile::Create(path, folders_);
    MetaDataFrames rows;
    // A reader only reports damage; the next steps show the file was still in place for the writer
    // to find.
    EXPECT_FALSE(reader->Read(kTime, kTime, rows));
    EXPECT_TRUE(reader->FoundDamage());
    reader.reset();

    auto file = OpenHour();
    // The writer's insert sets the file aside and starts a fresh one; TakeReplacedDamaged tells
    // the writer it happened.
    ASSERT_TRUE(file->Insert({Frame(kTime + 1, 2, "b")}));
    EXPECT_TRUE(file->TakeReplacedDamaged());
    // Only "b" is in the new file; "a" stayed in the damaged copy.
    ASSERT_TRUE(file->Read(kTime - 3600, kTime + 3600, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Text(rows[0]->content), "b");
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(TrackFolder())) {
        // rfind from position 0 is a prefix test on the file name.
        if (entry.path().filename().string().rfind(path.filename().string() + ".damaged-", 0) ==
            0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside.front()), size);
}

TEST(MetaDataFrameBufferTest, CollectsOneSecond) {
    // The buffer is made for track 7 and reports second 0 until a frame is added.
    MetaDataFrameBuffer buffer(7);
    EXPECT_EQ(buffer.Second(), 0);
    // Going by the assertions below, these arguments carry second 1000 and timestamp 5; "abc" is 3
    // content bytes.
    ASSERT_TRUE(buffer.Add({1, 1000, 5}, "abc", 3));
    ASSERT_TRUE(buffer.Add({1, 1000, 6}, nullptr, 0));
    // A frame of the next second, 1001, is refused and leaves the buffer at two frames.
    EXPECT_FALSE(buffer.Add({1, 1001, 7}, "next", 4));
    EXPECT_EQ(buffer.Frames().size(), 2u);
    EXPECT_EQ(buffer.Second(), 1000);
    // Total is the content bytes summed over frames: 3 + 0.
    EXPECT_EQ(buffer.GetTotalSize(), 3);
    EXPECT_EQ(buffer.TrackId(), 7);
    const auto& first = *buffer.Frames()[0];
    EXPECT_EQ(first.timestamp, 5u);
    EXPECT_EQ(first.encodingType, "xml");
    EXPECT_TRUE(buffer.Frames()[1]->content.empty());
}

TEST(MetaDataFrameTest, ExtensionComesFromTheConverterWhenThereIsContent) {
    auto frame = Frame(1, 1, "abcd");
    frame->extension = {9};
    // The converter's output replaces the existing {9}; it receives the content size, 4, so the
    // extension becomes four 7s.
    frame->BuildExtension(
        [](const uint8_t*, uint32_t size) { return std::vector<uint8_t>(size, 7); });
    EXPECT_EQ(frame->extension, (std::vector<uint8_t>(4, 7)));
    auto empty = Frame(1, 1, "");
    // With no content the converter's {1} is not used and the extension stays empty.
    empty->BuildExtension([](const uint8_t*, uint32_t) { return std::vector<uint8_t>{1}; });
    EXPECT_TRUE(empty->extension.empty());
}

}  // namespace
}  // namespace orvale::recorder
