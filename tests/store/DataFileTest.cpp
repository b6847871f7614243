/*
 * Tests DataFile against a temporary folder. Create preallocates the file and writes a header, a
 * skip record up to the first 4096-byte sector and an end record there. Write appends whole
 * seconds from a WriteBuffer, pads to the next sector with a skip record and puts an end record in
 * the sector after. FinishWrite trims, syncs and closes the file. Write and Read finish through
 * callbacks on a two-thread asio pool, and WriteNow and ReadNow block the test until that callback
 * has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/AsioThreadPool.h"
#include "platform/DirectFile.h"
#include "recorder/store/DataFile.h"
#include "tests/store/Frames.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

using test::Add;
using test::MakeAudio;
using test::MakeVideo;
using test::SecondOf;

constexpr int64_t kMiB = int64_t{1024} * 1024;
// The 12-byte end record the tests expect at the start of the sector after the last written data.
const std::string kEnd("\x00\x00\x01\xFF\x01\x00\x00\x00\x00\x00\x00\x00", 12);

struct WriteResult {
    std::error_code error;
    uint64_t bytes = 0;
    int64_t lastTime = 0;
};

struct ReadResult {
    std::error_code error;
    uint64_t bytes = 0;
};

// Builds the 12-byte skip record the writer puts after data: an 8-byte head, then the count of
// bytes skipped after the record in host byte order, so 83 + 12 + 4001 ends at 4096.
std::string Skip(uint32_t payload) {
    std::string header("\x00\x00\x01\xFE\x01\x00\x00\x00", 8);
    header.append(reinterpret_cast<const char*>(&payload), 4);
    return header;
}

// A 512 KiB write buffer holding the given seconds in order; each Append is expected to succeed.
std::shared_ptr<WriteBuffer> BufferOf(std::initializer_list<std::shared_ptr<FrameBuffer>> seconds) {
    auto buffer = std::make_shared<WriteBuffer>(512 * 1024);
    for (const auto& second : seconds) EXPECT_TRUE(buffer->Append(second));
    return buffer;
}

class DataFileTest : public ::testing::Test {
  protected:
    std::filesystem::path PathOf(const std::string& name) const { return dir_.Path() / name; }

    std::shared_ptr<DataFile> Make(const std::string& name = "20240101132507.kvthdt") {
        return std::make_shared<DataFile>(PathOf(name), pool_.IoService());
    }

    std::shared_ptr<DataFile> Created(int64_t alloc = 4 * kMiB,
                                      const std::string& name = "20240101132507.kvthdt") {
        auto file = Make(name);
        EXPECT_TRUE(file->Create("cam-1", 7, alloc));
        return file;
    }

    // Blocks on the promise until the completion callback runs on a pool thread; get() returns
    // only after set_value, so done is still alive whenever the callback uses it.
    static WriteResult WriteNow(DataFile& file, std::shared_ptr<WriteBuffer> buffer) {
        std::promise<WriteResult> done;
        file.Write(std::move(buffer),
                   [&done](const std::error_code& error, uint64_t bytes, int64_t lastTime) {
                       done.set_value({error, bytes, lastTime});
                   });
        return done.get_future().get();
    }

    // The same wait as WriteNow, for a read callback.
    static ReadResult ReadNow(DataFile& file, std::shared_ptr<ReadBuffer> buffer) {
        std::promise<ReadResult> done;
        file.Read(std::move(buffer), [&done](const std::error_code& error, uint64_t bytes) {
            done.set_value({error, bytes});
        });
        return done.get_future().get();
    }

    std::string Bytes(const std::string& name = "20240101132507.kvthdt") const {
        return test::ReadFile(PathOf(name));
    }

    test::LogCapture log_;
    test::TempDir dir_;
    // Members are destroyed in reverse order, so the pool's threads stop first, then the temporary
    // folder goes, then the log capture.
    common::AsioThreadPool pool_{2};
};

TEST_F(DataFileTest, CreateLaysOutTheHeaderAndTheFirstEndRecord) {
    auto file = Created(1 * kMiB);
    const std::string bytes = Bytes();
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kMiB));

    // The 83-byte header: an 8-byte leading tag, the channel id padded with NULs to 68 bytes, the
    // value 7 as four little-endian bytes, and 3 zero bytes (8 + 68 + 4 + 3 = 83).
    std::string header("QZDF\x01\x00\x00\x00", 8);
    header += "cam-1" + std::string(63, '\0');
    header += std::string("\x07\x00\x00\x00", 4) + std::string(3, '\0');
    EXPECT_EQ(bytes.substr(0, 83), header);
    // Skip(4001) fills the rest of the first sector, 83 + 12 + 4001 = 4096, so data starts at
    // 4096, where the end record sits until the first write.
    EXPECT_EQ(bytes.substr(83, 12), Skip(4001));
    EXPECT_EQ(bytes.substr(4096, 12), kEnd);
    // The write offset is where the next data goes; the written end also counts the end record's
    // sector, 4096 + 4096 = 8192, while the file keeps its full preallocated size.
    EXPECT_EQ(file->GetWriteOffset(), 4096);
    EXPECT_EQ(file->GetWrittenEnd(), 8192);
    EXPECT_EQ(file->GetFileSize(), kMiB);
    EXPECT_EQ(file->GetFileName(), "20240101132507.kvthdt");
}

TEST_F(DataFileTest, ALongChannelIdIsCutTo68BytesWithoutNul) {
    // A 70-byte id keeps only its first 68 bytes with no terminating NUL, and 258 follows at byte
    // 76 as four little-endian bytes.
    const std::string id(70, 'c');
    auto file = Make();
    ASSERT_TRUE(file->Create(id, 258, kMiB));
    const std::string bytes = Bytes();
    EXPECT_EQ(bytes.substr(8, 68), id.substr(0, 68));
    EXPECT_EQ(bytes.substr(76, 4), std::string("\x02\x01\x00\x00", 4));
}

TEST_F(DataFileTest, AOneSecondWriteEndsWithSkipAndEndRecords) {
    auto file = Created();
    auto second = FrameBuffer::Create();
    ASSERT_TRUE(Add(*second, MakeVideo(1704115507, true, 4000)));
    // The audio size is picked so the second comes to exactly 5000 bytes, which the next assertion
    // checks.
    ASSERT_TRUE(Add(*second, MakeAudio(5000 - 4039 - 31)));
    ASSERT_EQ(second->Length(), 5000u);
    auto buffer = BufferOf({second});

    const WriteResult result = WriteNow(*file, buffer);
    ASSERT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(result.bytes, 12288u);  // 5000 + pad 3192 + the end sector
    EXPECT_EQ(result.lastTime, 1704115507);
    // Data ends at 4096 + 5000 = 9096 and is padded to 12288; the next write starts at 12288, the
    // end record's own sector, and the written end is one sector further at 16384.
    EXPECT_EQ(file->GetWriteOffset(), 12288);
    EXPECT_EQ(file->GetWrittenEnd(), 16384);
    EXPECT_EQ(file->GetLastTime(), 1704115507);
    // The key frame opens the second, so its file offset is 4096, where the write began; Write
    // fills indexRow.keyOffset in the buffer.
    EXPECT_EQ(buffer->GetSeconds()[0]->indexRow.keyOffset, 4096u);

    const std::string bytes = Bytes();
    EXPECT_EQ(bytes.substr(4096, 5000),
              std::string(reinterpret_cast<const char*>(second->Data()), 5000));
    EXPECT_EQ(bytes.substr(9096, 12), Skip(3180));
    // Past the skip record, the padding and the rest of the end sector are zeros.
    EXPECT_EQ(bytes.substr(9108, 12288 - 9108), std::string(12288 - 9108, '\0'));
    EXPECT_EQ(bytes.substr(12288, 12), kEnd);
    EXPECT_EQ(bytes.substr(12300, 4096 - 12), std::string(4096 - 12, '\0'));
}

TEST_F(DataFileTest, TwoSecondsThenAnotherWriteOverwritingTheEndRecord) {
    auto file = Created();
    auto first = SecondOf(100, 3000, true, 0x11);
    auto second = SecondOf(101, 2500, false, 0x22);
    ASSERT_FALSE(WriteNow(*file, BufferOf({first, second})).error);
    // used 5500, pad 2692: the next write starts at the end record's sector.
    EXPECT_EQ(file->GetWriteOffset(), 12288);
    EXPECT_EQ(file->GetLastTime(), 101);

    auto third = SecondOf(102, 100, true, 0x33);
    const WriteResult result = WriteNow(*file, BufferOf({third}));
    ASSERT_FALSE(result.error);
    // 8192 is the 100-byte second's sector plus the end record's sector; the third second
    // overwrites the old end record at 12288.
    EXPECT_EQ(result.bytes, 8192u);
    EXPECT_EQ(file->GetWriteOffset(), 16384);
    EXPECT_EQ(file->GetWrittenEnd(), 20480);

    const std::string bytes = Bytes();
    // The second second follows the first at 4096 + 3000 with no padding between seconds; only the
    // start of its record is compared.
    EXPECT_EQ(bytes.substr(4096 + 3000, 12).substr(0, 4), std::string("\x00\x00\x01\xA0", 4));
    // 4096 + 5500 = 9596, padded to 12288 by 2692 bytes, 12 of which are the record itself.
    EXPECT_EQ(bytes.substr(4096 + 5500, 12), Skip(2692 - 12));
    EXPECT_EQ(bytes.substr(12288, 100),
              std::string(reinterpret_cast<const char*>(third->Data()), 100));
    // 12288 + 100 + 12 + 3984 = 16384, where the new end record sits.
    EXPECT_EQ(bytes.substr(12388, 12), Skip(4096 - 100 - 12));
    EXPECT_EQ(bytes.substr(16384, 12), kEnd);
}

// With first sectors held, each write leaves the end record before it in
// place until a flush has the rest of the write on the device; the flush (or
// FinishWrite) then writes the held sectors in order, and the buffer, which
// may go to another drive, is handed back whole.
TEST_F(DataFileTest, HeldFirstSectorsReachTheFileOnlyWithTheFlush) {
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "FinishWrite" : "Flush");
        // Each pass runs in an emptied folder so Created makes a fresh file under the same name.
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directories(dir_.Path());
        auto file = Created();
        file->HoldFirstSectors();
        auto first = BufferOf({SecondOf(100, 3000, true, 0x11), SecondOf(101, 2500, false, 0x22)});
        const std::string firstBytes(reinterpret_cast<const char*>(first->Data()), 5500);
        ASSERT_FALSE(WriteNow(*file, first).error);
        // The write leaves the buffer's bytes as they were, even with its first sector held back.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->Data()), 5500), firstBytes);
        auto second = BufferOf({SecondOf(102, 100, true, 0x33)});
        ASSERT_FALSE(WriteNow(*file, second).error);

        std::string bytes = Bytes();
        EXPECT_EQ(bytes.substr(4096, 12), kEnd);  // the first write's first sector
        EXPECT_EQ(bytes.substr(8192, 5500 - 4096), firstBytes.substr(4096))
            << "the rest of the first write is there";
        EXPECT_EQ(bytes.substr(12288, 12), kEnd);  // the second one's, over the first's end
        // Either FinishWrite or a Flush that returns no error writes the held sectors; afterwards
        // both writes read back whole, with the end record at 16384.
        if (finish) {
            file->FinishWrite();
        } else {
            ASSERT_FALSE(file->Flush());
        }
        bytes = Bytes();
        EXPECT_EQ(bytes.substr(4096, 5500), firstBytes);
        EXPECT_EQ(bytes.substr(12288, 100),
                  std::string(reinterpret_cast<const char*>(second->Data()), 100));
        EXPECT_EQ(bytes.substr(16384, 12), kEnd);
        // The Flush pass still finishes the file, closing its handle before the next pass wipes
        // the folder.
        if (!finish) file->FinishWrite();
    }
}

TEST_F(DataFileTest, FinishWriteTrimsToTheWrittenEndPlusOneMiB) {
    struct Case {
        int64_t alloc;
        bool write;  // one second of 1 MiB: written end 4096 + 1 MiB + 8192
        int64_t size;
    };
    // The size after trimming is the smaller of the allocation and the written end plus 1 MiB: 1
    // MiB + 12288 written gives 2 MiB + 12288 from 8 MiB or from exactly that, 2 MiB + 8192 is
    // kept as the file is not grown, and with no write 8192 + 1 MiB, or 1 MiB for a 1 MiB file.
    const Case cases[] = {
        {8 * kMiB, true, 2 * kMiB + 12288},
        {2 * kMiB + 12288, true, 2 * kMiB + 12288},
        {2 * kMiB + 8192, true, 2 * kMiB + 8192},
        {4 * kMiB, false, kMiB + 8192},
        {kMiB, false, kMiB},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own name, ending in 0 to 4, so the files stay apart.
        const std::string name = "2024010113250" + std::to_string(index++) + ".kvthdt";
        auto file = Created(c.alloc, name);
        if (c.write) {
            ASSERT_FALSE(WriteNow(*file, BufferOf({SecondOf(1, kMiB)})).error);
        }
        EXPECT_TRUE(file->FinishWrite());
        EXPECT_EQ(std::filesystem::file_size(PathOf(name)), static_cast<uint64_t>(c.size))
            << c.alloc;
    }
}

TEST_F(DataFileTest, StartTimeComesFromTheFourteenDigitName) {
    struct Case {
        const char* stem;
        bool valid;
        int64_t time;
    };
    // Names are read as UTC, so 19700101000000 gives 0; the false cases are a short name, a long
    // one, a letter, month 13, a leap day in a non-leap year, hour 24 and minute 60.
    const Case cases[] = {
        {"20240131235959", true, 1706745599}, {"19700101000000", true, 0},
        {"20240229120000", true, 1709208000}, {"2024013123595", false, 0},
        {"202401312359590", false, 0},        {"2024013123595x", false, 0},
        {"20241331000000", false, 0},         {"20230229000000", false, 0},
        {"20240131240000", false, 0},         {"20240131236000", false, 0},
    };
    for (const Case& c : cases) {
        // -1 only marks the start; the time is checked only for valid names.
        int64_t time = -1;
        EXPECT_EQ(DataFile::StartTimeFromName(c.stem, time), c.valid) << c.stem;
        if (c.valid) {
            EXPECT_EQ(time, c.time) << c.stem;
        }
    }
}

TEST_F(DataFileTest, OpenReadsTheNameAndGoesOnWhenAlreadyOpen) {
    // The file is created and finished first so Open finds a real 1 MiB file to size.
    Created(kMiB, "20240131235959.kvthdt")->FinishWrite();
    auto file = Make("20240131235959.kvthdt");
    ASSERT_TRUE(file->Open());
    EXPECT_EQ(file->GetStartTime(), 1706745599);
    EXPECT_EQ(file->GetFileSize(), kMiB);
    // A second Open on an open file returns true and logs "Already open" once, not failing.
    EXPECT_TRUE(file->Open());
    EXPECT_EQ(log_.Count("Already open"), 1u);
    EXPECT_TRUE(file->Close());

    // Create accepts a 13-digit name; only Open rejects it, logging the bad stem.
    Created(kMiB, "2024013123595.kvthdt")->FinishWrite();
    EXPECT_FALSE(Make("2024013123595.kvthdt")->Open());
    EXPECT_EQ(log_.Count("Invalid file name. name=2024013123595"), 1u);
    // No file of that name was made, so Open fails at the size query.
    EXPECT_FALSE(Make("20240131235958.kvthdt")->Open());
    EXPECT_EQ(log_.Count("Failed to get a size of file."), 1u);
}

class DataFileReadTest : public DataFileTest {
  protected:
    // Three seconds of key and other frames, the file finished and opened.
    void SetUp() override {
        // Each second holds a 1500-byte non-key video frame, a 3000-byte key frame and a 400-byte
        // audio frame; the key offsets Write fills in are file offsets, and the second second's
        // start becomes one by adding the 4096-byte header sector.
        auto writer = Created();
        auto buffer = std::make_shared<WriteBuffer>(512 * 1024);
        for (int s = 0; s < 3; ++s) {
            auto second = FrameBuffer::Create();
            ASSERT_TRUE(Add(*second, MakeVideo(200 + s, false, 1500, 0x10 + s)));
            ASSERT_TRUE(Add(*second, MakeVideo(200 + s, true, 3000, 0x20 + s)));
            ASSERT_TRUE(Add(*second, MakeAudio(400)));
            ASSERT_TRUE(buffer->Append(second));
        }
        ASSERT_FALSE(WriteNow(*writer, buffer).error);
        for (const auto& second : buffer->GetSeconds())
            keyOffsets_.push_back(second->indexRow.keyOffset);
        startOfSecond2_ = 4096 + buffer->GetSeconds()[1]->startOffset;
        // The writer is finished before reading so file_ opens the trimmed file, whose bytes
        // bytes_ keeps for comparison.
        writer->FinishWrite();
        file_ = Make();
        ASSERT_TRUE(file_->Open());
        bytes_ = Bytes();
    }

    // A read buffer of size bytes, 64 KiB unless given, asking for the file bytes from start to
    // end.
    std::shared_ptr<ReadBuffer> Window(int64_t start, int64_t end, uint32_t size = 64 * 1024) {
        auto buffer = std::make_shared<ReadBuffer>(size);
        buffer->windowStart = start;
        buffer->windowEnd = end;
        return buffer;
    }

    std::shared_ptr<DataFile> file_;
    std::string bytes_;
    std::vector<uint64_t> keyOffsets_;
    uint64_t startOfSecond2_ = 0;
};

TEST_F(DataFileReadTest, ReadsTheSectorsAroundTheWindow) {
    // 5000 and 9000 lie in the sectors 4096–8192 and 8192–12288, so 8192 bytes are read from 4096,
    // and the window starts 5000 − 4096 = 904 bytes in.
    auto buffer = Window(5000, 9000);
    const ReadResult result = ReadNow(*file_, buffer);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.bytes, 8192u);
    EXPECT_TRUE(buffer->ready.load());
    EXPECT_EQ(buffer->bytesRead, 8192u);
    EXPECT_EQ(buffer->readPosition, 904u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()), 8192),
              bytes_.substr(4096, 8192));
    EXPECT_TRUE(buffer->keyFrames.empty());  // no scan asked
}

TEST_F(DataFileReadTest, ReadsNeverPassTheBufferOrTheEndOfFile) {
    // A window whose sectors the buffer cannot hold is refused, not cut.
    auto small = Window(4096, 100000, 8192);
    // The sectors of 4096–100000 far exceed the 8 KiB buffer, so the read fails and marks the
    // buffer failed and not ready.
    EXPECT_TRUE(ReadNow(*file_, small).error);
    EXPECT_TRUE(small->failed.load());
    EXPECT_FALSE(small->ready.load());
    // Ending at 12288 needs only the two sectors 4096–12288, exactly 8192 bytes; one byte more
    // needs a third sector and is refused.
    auto fits = Window(5000, 12288, 8192);
    EXPECT_EQ(ReadNow(*file_, fits).bytes, 8192u);
    auto straddles = Window(5000, 12289, 8192);
    EXPECT_TRUE(ReadNow(*file_, straddles).error);

    const auto size = static_cast<int64_t>(bytes_.size());
    // Only the file's last sector exists, so 4096 bytes come back, and size − 100 lies 4096 − 100
    // = 3996 into it since the file size is a multiple of 4096.
    auto tail = Window(size - 100, size + 5000);
    const ReadResult atEnd = ReadNow(*file_, tail);
    ASSERT_FALSE(atEnd.error);
    EXPECT_EQ(atEnd.bytes, 4096u);
    EXPECT_EQ(tail->readPosition, 3996u);

    // A window wholly past the end is no error: it reads 0 bytes.
    auto beyond = Window(size + 8192, size + 9000);
    const ReadResult past = ReadNow(*file_, beyond);
    EXPECT_FALSE(past.error);
    EXPECT_EQ(past.bytes, 0u);

    // A window ending before it starts fails like one too large for the buffer.
    auto inverted = Window(9000, 5000);
    EXPECT_TRUE(ReadNow(*file_, inverted).error);
    EXPECT_FALSE(inverted->ready.load());
    EXPECT_TRUE(inverted->failed.load());
}

TEST_F(DataFileReadTest, ListsTheCompleteKeyFramesOfWhatWasRead) {
    auto whole = Window(4096, 4096 + 20000);
    // With scanKeyFrames set, each key frame lying wholly in the bytes read is listed, its offset
    // counted from the buffer start, here file offset 4096, so each is keyOffsets_ minus 4096.
    whole->scanKeyFrames = 1;
    ASSERT_FALSE(ReadNow(*file_, whole).error);
    ASSERT_EQ(whole->keyFrames.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(whole->keyFrames[s].keyTime, 200 + s);
        EXPECT_EQ(whole->keyFrames[s].keyOffset, keyOffsets_[s] - 4096);
    }

    // From the middle of a sector, in reverse, up to the middle of the last
    // key frame: only the one complete key frame is listed.
    auto part = Window(static_cast<int64_t>(startOfSecond2_),
                       static_cast<int64_t>(keyOffsets_[2]) + 100, 8192);
    // The read starts at the sector holding the second second's start, so readPosition is that
    // start mod 4096 and the key offset counts from that sector; the third key frame is cut 100
    // bytes in and is not listed.
    part->reverse = 1;
    ASSERT_FALSE(ReadNow(*file_, part).error);
    EXPECT_EQ(part->readPosition, startOfSecond2_ % 4096);
    ASSERT_EQ(part->keyFrames.size(), 1u);
    EXPECT_EQ(part->keyFrames[0].keyTime, 201);
    EXPECT_EQ(part->keyFrames[0].keyOffset, keyOffsets_[1] - (startOfSecond2_ / 4096 * 4096));
}

TEST_F(DataFileTest, ARecordedFileIsNeverOverwritten) {
    {
        // A written and finished file holds a record past its header.
        auto file = Created(kMiB);
        ASSERT_FALSE(WriteNow(*file, BufferOf({SecondOf(5, 3000)})).error);
        file->FinishWrite();
    }
    const std::string before = Bytes();
    auto again = Make();
    // Create refuses a file that holds records and leaves it byte for byte.
    EXPECT_FALSE(again->Create("cam-2", 8, 2 * kMiB));
    // An earlier recording found again is no fault: the writer goes on under
    // the next name, and the line says so at its level.
    EXPECT_EQ(log_.Count("A data file already holds records and is kept."), 1u);
    // The line about the kept file is logged below warning level: no warning or worse mentions it.
    for (const auto& line : log_.LinesFrom(common::kLogWarning)) {
        EXPECT_EQ(line.text.find("holds records"), std::string::npos) << line.text;
    }
    EXPECT_EQ(Bytes(), before);
    // Its write position never existed, so nothing can be written either.
    const WriteResult result = WriteNow(*again, BufferOf({SecondOf(6, 3000)}));
    EXPECT_TRUE(result.error);
    EXPECT_EQ(Bytes(), before);
}

TEST_F(DataFileTest, AFileWithNothingPastItsHeaderIsReused) {
    Created(kMiB)->FinishWrite();  // created, never written
    auto file = Make();
    // A file with nothing past its header is taken over: Create succeeds, resizes it to the new 2
    // MiB allocation and writes the new channel id.
    ASSERT_TRUE(file->Create("cam-2", 8, 2 * kMiB));
    EXPECT_EQ(std::filesystem::file_size(PathOf("20240101132507.kvthdt")),
              static_cast<uint64_t>(2 * kMiB));
    EXPECT_EQ(Bytes().substr(8, 5), "cam-2");

    // What a failed creation leaves behind: an empty file.
    test::WriteFile(PathOf("20240101000000.kvtldt"), "");
    // An empty file is reused the same way and grown to the 1 MiB asked for.
    auto empty = Make("20240101000000.kvtldt");
    ASSERT_TRUE(empty->Create("cam-3", 1, kMiB));
    EXPECT_EQ(std::filesystem::file_size(PathOf("20240101000000.kvtldt")),
              static_cast<uint64_t>(kMiB));
}

// FinishWrite forces the data to the device, unless a flush already covered
// all of it: a file is flushed once at its end, not twice.
TEST_F(DataFileTest, FinishWriteFlushesOnlyWhatNoFlushCovered) {
    struct Case {
        const char* name;
        bool flushFirst;
        bool writeAfter;
        int syncs;
    };
    // Expected syncs: once at the finish with no flush, still once when a flush covered all
    // written data, twice when data was written after the flush.
    for (const Case& c : {Case{"no flush", false, false, 1}, Case{"flushed", true, false, 1},
                          Case{"written after the flush", true, true, 2}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directories(dir_.Path());
        auto file = Created();
        ASSERT_FALSE(WriteNow(*file, BufferOf({SecondOf(5, 3000)})).error);
        std::atomic<int> syncs{0};
        // The hook counts each sync and runs the real one; it is set after the first write so only
        // the Flush and FinishWrite syncs are counted.
        platform::SetSyncHookForTesting([&syncs](const std::function<std::error_code()>& sync) {
            ++syncs;
            return sync();
        });
        if (c.flushFirst) {
            EXPECT_FALSE(file->Flush());
        }
        if (c.writeAfter) {
            EXPECT_FALSE(WriteNow(*file, BufferOf({SecondOf(6, 3000)})).error);
        }
        file->FinishWrite();
        // Removed before the count is checked, so the next pass and later tests run unhooked.
        platform::SetSyncHookForTesting(nullptr);
        EXPECT_EQ(syncs.load(), c.syncs);
    }
}

TEST_F(DataFileTest, AFailedWriteMovesNothing) {
    auto file = Created();
    ASSERT_FALSE(WriteNow(*file, BufferOf({SecondOf(5, 3000)})).error);
    file->FinishWrite();  // the handle is gone: the next write fails
    const WriteResult result = WriteNow(*file, BufferOf({SecondOf(6, 3000)}));
    EXPECT_TRUE(result.error);
    // The failed write reports the last time of the write that succeeded, 5, and the offsets stay
    // where that write left them: 4096 + 3000 padded to 8192, written end 12288.
    EXPECT_EQ(result.lastTime, 5);
    EXPECT_EQ(file->GetWriteOffset(), 8192);
    EXPECT_EQ(file->GetWrittenEnd(), 12288);
    EXPECT_EQ(log_.Count("Failed to write a data. error = "), 1u);

    // An empty buffer on the closed file fails as well, and the offset stays at 8192.
    const WriteResult empty = WriteNow(*file, std::make_shared<WriteBuffer>(100));
    EXPECT_TRUE(empty.error);
    EXPECT_EQ(file->GetWriteOffset(), 8192);
}

TEST_F(DataFileTest, FallsBackToBufferedAccessWhereUnbufferedIsRefused) {
    // With unbuffered access refused, the file is written and read through the buffered fallback
    // with the same layout.
    platform::ForceBufferedFiles(true);
    auto first = Created(kMiB);
    auto second = SecondOf(9, 5000);
    ASSERT_FALSE(WriteNow(*first, BufferOf({second})).error);
    first->FinishWrite();
    // A second file is created in the same mode, yet the refusal is logged only once, as the last
    // check shows.
    auto other = Created(kMiB, "20240101132508.kvthdt");
    other->FinishWrite();

    auto reader = Make();
    ASSERT_TRUE(reader->Open());
    auto buffer = std::make_shared<ReadBuffer>(16384);
    buffer->windowStart = 4096;
    buffer->windowEnd = 9096;
    buffer->scanKeyFrames = 1;
    ASSERT_FALSE(ReadNow(*reader, buffer).error);
    // Reset right after the read so the flag does not carry into later tests.
    platform::ForceBufferedFiles(false);

    // The window starts at 4096, the data sector, so the buffer begins with the second's 5000
    // bytes.
    EXPECT_EQ(std::memcmp(buffer->Data(), second->Data(), 5000), 0);
    EXPECT_EQ(buffer->keyFrames.size(), 1u);
    // The skip records sit where the unbuffered path puts them, at 83 and 9096.
    EXPECT_EQ(Bytes().substr(83, 12), Skip(4001));
    EXPECT_EQ(Bytes().substr(9096, 12), Skip(3180));
    EXPECT_EQ(log_.Count("Unbuffered file access is refused"), 1u);
}

}  // namespace
}  // namespace orvale::recorder
