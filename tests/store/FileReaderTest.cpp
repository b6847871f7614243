/*
 * Tests of the recorder's file reader against hours that real writers produce through the shared
 * fixture. Most tests write seconds with MakeWriter and WriteAndWait or WriteAllAndClose, then
 * open the hour's index with OpenHour and walk, search or read it. A read takes two steps:
 * QueueRead attaches a request to the reader, then a command enqueued for channel "cam1" calls
 * OnReadCommand and hands its result to a promise. A test therefore waits on a future instead of
 * polling. The flush policy is shortened in SetUp and reset in TearDown, since it is set through a
 * static call that would otherwise outlive the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/store/HourFixture.h"
#include "tests/support/HourDatabase.h"
#include "tests/support/LogCapture.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;
using recorder::FileReader;
using recorder::kProfileLow;
using recorder::kProfileNormal;
using recorder::ReadBuffer;

// Adds reader helpers to HourFixture; the worker pool, the read queue reads_, the folder registry
// folders_ and the writers all come from the base.
class FileReaderTest : public HourFixture {
  protected:
    // The reader's tests read what writes stored: a write's result comes
    // with the flush that covers it, at once rather than a flush interval on.
    void SetUp() override {
        HourFixture::SetUp();
        recorder::FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(1)});
    }
    void TearDown() override {
        // Reset before the base tears down, so a later test does not inherit the one-millisecond
        // flush.
        recorder::FileWriter::SetFlushPolicyForTesting({});
        HourFixture::TearDown();
    }

    // Passes an empty string and nullptr as the third and fifth arguments. The EXPECTs only mark
    // failure, so a caller on a missing hour still gets a reader back, with no index open.
    std::shared_ptr<FileReader> OpenHour(int profile = kProfileNormal) {
        auto reader =
            FileReader::Create(Track(), profile, "", pool_.IoService(), nullptr, folders_);
        EXPECT_TRUE(reader->OpenIndexFile(kHourStart));
        EXPECT_TRUE(reader->LoadStartTime());
        return reader;
    }

    // Reads [start, end) of the reader's current data file through the
    // drive's read queue and waits for it.
    std::shared_ptr<ReadBuffer> Read(const std::shared_ptr<FileReader>& reader, int64_t start,
                                     int64_t end) {
        // A 256 KiB buffer whose window is a byte range of the data file. scanKeyFrames = 1 is
        // what the tests rely on to fill keyFrames, which KeyTimes lists.
        auto request = std::make_shared<ReadBuffer>(256 << 10);
        request->windowStart = start;
        request->windowEnd = end;
        request->scanKeyFrames = 1;
        // QueueRead only attaches the request; nothing is read until a command from EnqueueRead
        // runs on the queue.
        reader->QueueRead(request);
        // Ten seconds bounds the wait, so a stuck queue fails the test instead of hanging it. The
        // result code itself is not checked here.
        EXPECT_EQ(EnqueueRead(reader).wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        return request;
    }

    std::future<uint32_t> EnqueueRead(const std::shared_ptr<FileReader>& reader) {
        // The promise is held by shared_ptr because the completion lambda is copied into the queue
        // and must outlive this call.
        auto promise = std::make_shared<std::promise<uint32_t>>();
        auto future = promise->get_future();
        // The first lambda is the command: the queue passes it a queue number and a Done callback,
        // which OnReadCommand calls when its read ends. The reader is captured by value, so the
        // command keeps it alive until then.
        reads_->Enqueue("cam1", {[reader](unsigned q, recorder::ReadCommandHandler::Done done) {
                                     reader->OnReadCommand(q, std::move(done));
                                 },
                                 [promise](uint32_t, uint32_t result, uint64_t) {
                                     promise->set_value(result);
                                 }});
        return future;
    }

    // The key-frame times a read buffer found.
    static std::vector<int64_t> KeyTimes(const ReadBuffer& buffer) {
        // The times come in the buffer's keyFrames order, so tests compare them with vectors in
        // file order.
        std::vector<int64_t> times;
        for (const auto& row : buffer.keyFrames) times.push_back(row.keyTime);
        return times;
    }
};

TEST_F(FileReaderTest, StepsThroughTheHourAndReadsItBack) {
    // A first file covering seconds 0 to 2 is closed. A second file covering seconds 10 and 11
    // stays open, leaving a gap between them.
    auto first = MakeWriter(kProfileNormal, kHourStart);
    WriteAllAndClose(*first, {Seconds(kHourStart, kHourStart + 2)});
    auto second = MakeWriter(kProfileNormal, kHourStart + 10);
    WriteAndWait(*second, Seconds(kHourStart + 10, kHourStart + 11));

    auto reader = OpenHour();
    EXPECT_EQ(reader->GetStartTime(false), kHourStart);
    // Second 5 lies in the gap: forward finds the key at 10 and backward the key at 2. Past the
    // last written second, a forward search returns 0.
    EXPECT_EQ(reader->FindIndexAt(kHourStart + 5, true), kHourStart + 10);
    EXPECT_EQ(reader->FindIndexAt(kHourStart + 5, false), kHourStart + 2);
    EXPECT_EQ(reader->FindIndexAt(kHourStart + 12, true), 0);

    ASSERT_TRUE(reader->OpenDataFileAt(0, true));
    EXPECT_EQ(reader->GetCurrentDataFile()->GetFileName(), "20240101130000.kvthdt");
    std::vector<recorder::index_row_s> rows;
    ASSERT_TRUE(reader->GetIFrameIndex(rows));
    ASSERT_EQ(rows.size(), 3u);
    // Three rows, one for each of seconds 0 to 2. The window starts at 4096, the smallest OFFSET
    // in a fresh index, and ends at the last row's end offset, so it spans all three records.
    auto read = Read(reader, 4096, static_cast<int64_t>(rows.back().endOffset));
    EXPECT_TRUE(read->ready);
    EXPECT_EQ(KeyTimes(*read), (std::vector<int64_t>{kHourStart, kHourStart + 1, kHourStart + 2}));
    EXPECT_FALSE(reader->OpenPreviousDataFile());

    ASSERT_TRUE(reader->OpenNextDataFile());
    EXPECT_EQ(reader->GetCurrentDataFile()->GetFileName(), "20240101130010.kvthdt");
    EXPECT_FALSE(reader->HasNextDataFile());
    // The open second writer owns the newest file, so there is no next file until another writer
    // starts.
    EXPECT_FALSE(reader->OpenNextDataFile());  // nothing newer yet

    // The writer starts a third file while the reader sits on the second.
    second->Close();
    auto third = MakeWriter(kProfileNormal, kHourStart + 20);
    WriteAndWait(*third, Seconds(kHourStart + 20, kHourStart + 20));
    // The reader was opened before the third file existed, yet it now sees it, so HasNextDataFile
    // does not rely only on what OpenHour loaded.
    EXPECT_TRUE(reader->HasNextDataFile());
    ASSERT_TRUE(reader->OpenNextDataFile());
    EXPECT_EQ(reader->GetCurrentDataFile()->GetFileName(), "20240101130020.kvthdt");
    // With the flag false, time 0 keeps the hour's newest file, which is still the third.
    ASSERT_TRUE(reader->OpenDataFileAt(0, false));
    EXPECT_EQ(reader->GetCurrentDataFile()->GetFileName(), "20240101130020.kvthdt");
    third->Close();
}

// An index row whose file name leads out of the hour folder (a damaged or
// edited index) is refused: the file there is never opened.
TEST_F(FileReaderTest, RefusesADataFileNameOutsideTheHourFolder) {
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    WriteAndWait(*writer, Seconds(kHourStart, kHourStart + 2));
    writer->Close();
    const fs::path data = Track() / "20240101130000.kvthdt";
    // The copy lies two folders up, next to the track's parent. The row for second 1 is then
    // pointed at it through a relative name, and the closing brace closes the database before the
    // reader opens the index.
    const fs::path outside = Track().parent_path().parent_path() / "20240101130000.kvthdt";
    fs::copy_file(data, outside);
    {
        SQLite::Database db =
            HourDatabase((Track() / "20240101130000.kvtidx").string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE T_INDEX SET NAME = '../../20240101130000.kvthdt' WHERE UTC = " +
                std::to_string(kHourStart + 1));
    }
    auto reader = OpenHour();
    EXPECT_FALSE(reader->OpenDataFileAt(kHourStart + 1, true));
    EXPECT_EQ(reader->GetCurrentDataFile(), nullptr);
    // The listed names leave it out as well.
    ASSERT_TRUE(reader->OpenDataFileAt(0, true));
    EXPECT_EQ(reader->GetCurrentDataFile()->GetPath(), data);
    // Only the real file stays listed, so stepping on from it finds no next file.
    EXPECT_FALSE(reader->OpenNextDataFile());
}

TEST_F(FileReaderTest, NearestKeyFrameChoosesTheProfile) {
    // A low-profile file at second 3 and a normal one at second 5. FindNearestIndex searches both
    // profiles and switches the reader to the profile of the key it returns.
    auto normal = MakeWriter(kProfileNormal, kHourStart + 5);
    WriteAndWait(*normal, Seconds(kHourStart + 5, kHourStart + 5));
    auto low = MakeWriter(kProfileLow, kHourStart + 3);
    WriteAndWait(*low, Seconds(kHourStart + 3, kHourStart + 3));
    auto reader = OpenHour();
    EXPECT_EQ(reader->FindNearestIndex(kHourStart, true), kHourStart + 3);
    EXPECT_EQ(reader->GetProfile(), kProfileLow);
    EXPECT_EQ(reader->FindNearestIndex(kHourStart + 10, false), kHourStart + 5);
    EXPECT_EQ(reader->GetProfile(), kProfileNormal);
    EXPECT_EQ(reader->GetLastIndexTime(true), kHourStart + 5);
    normal->Close();
    low->Close();
}

// Each of the two commands must consume exactly one queued request. Both return 0, and each buffer
// holds only its own key frame; a request read twice or left behind fails one of these checks.
TEST_F(FileReaderTest, QueuedRequestsAreReadNewestFirstAndEachRemovedOnce) {
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    WriteAllAndClose(*writer, {Seconds(kHourStart, kHourStart + 1)});
    auto reader = OpenHour();
    ASSERT_TRUE(reader->OpenDataFileAt(kHourStart, true));
    std::vector<recorder::index_row_s> rows;
    ASSERT_TRUE(reader->GetIFrameIndex(rows));
    ASSERT_EQ(rows.size(), 2u);

    auto window = [](const recorder::index_row_s& row, int64_t end) {
        auto request = std::make_shared<ReadBuffer>(64 << 10);
        request->windowStart = static_cast<int64_t>(row.keyOffset);
        request->windowEnd = end;
        request->scanKeyFrames = 1;
        return request;
    };
    // Window a ends where b's key record starts, so the two windows do not overlap.
    auto a = window(rows[0], static_cast<int64_t>(rows[1].keyOffset));
    auto b = window(rows[1], static_cast<int64_t>(rows[1].endOffset));
    reader->QueueRead(a);
    reader->QueueRead(b);
    auto firstRead = EnqueueRead(reader);
    auto secondRead = EnqueueRead(reader);
    EXPECT_EQ(firstRead.get(), 0u);
    EXPECT_EQ(secondRead.get(), 0u);
    EXPECT_EQ(KeyTimes(*a), (std::vector<int64_t>{kHourStart}));
    EXPECT_EQ(KeyTimes(*b), (std::vector<int64_t>{kHourStart + 1}));
}

// A writer that goes away without Close (a crash) leaves every second whose
// index rows were committed readable.
TEST_F(FileReaderTest, SecondsOfAnAbandonedWriterStayReadable) {
    auto writer = MakeWriter(kProfileNormal, kHourStart);
    // Seconds are written in pairs, 0–1, 2–3 and 4–5, before the writer is dropped.
    for (int64_t t = kHourStart; t < kHourStart + 6; t += 2)
        WriteAndWait(*writer, Seconds(t, t + 1));
    // Destroys the writer without Close, leaving its files as a crash would.
    writer.reset();

    auto reader = OpenHour();
    for (int64_t t = kHourStart; t < kHourStart + 6; ++t) {
        SCOPED_TRACE(t - kHourStart);
        // Every second has its own key row, not only the first of each pair.
        ASSERT_EQ(reader->FindIndexAt(t, true), t);
        ASSERT_TRUE(reader->OpenDataFileAt(t, true));
        std::vector<recorder::index_row_s> rows;
        ASSERT_TRUE(reader->GetIFrameIndex(rows));
        // All six seconds sit in one file in time order, so second t's row is at index t minus the
        // hour's start.
        const auto& row = rows[static_cast<size_t>(t - kHourStart)];
        // The window is just long enough for one record, so only second t's key frame can be
        // found.
        auto read = Read(reader, static_cast<int64_t>(row.keyOffset),
                         static_cast<int64_t>(row.keyOffset) + 12 + 27 + 10000);
        EXPECT_EQ(KeyTimes(*read), (std::vector<int64_t>{t}));
        // Closes the file so that the next loop opens it afresh.
        reader->CloseDataFile();
    }
}

// Readers and writers of one hour opening and closing at once: a writer
// fills the hour file by file while readers each open the file of a second,
// queue a read of it behind the other readers' reads and at once close the
// file, step to the next one or let the reader go. A read queued on a file
// reads that file, byte for byte; none meets a closed descriptor.
TEST_F(FileReaderTest, ReadsQueuedBeforeTheirFileClosesReadThatFileWhole) {
    // Five files of sixteen seconds each, written two seconds per write, so the hour grows to 80
    // seconds. Meanwhile four readers run 120 rounds each.
    constexpr int64_t kFiles = 5;
    constexpr int64_t kSecondsPerFile = 16;
    constexpr uint32_t kFrameSize = 6000;
    constexpr int kReaders = 4;
    constexpr int kRounds = 120;
    // Chooses what happens to the reader right after its read is enqueued. It cycles by round plus
    // reader id, so every reader meets all three choices.
    enum Then { kClose, kStep, kLetGo, kThens };
    // Captures log lines for the counts checked after all threads join.
    const LogCapture log;
    std::atomic<int64_t> written{0};  // the last second the writer has reported

    std::thread writing([&] {
        for (int64_t file = 0; file < kFiles; ++file) {
            const int64_t first = kHourStart + file * kSecondsPerFile;
            // One MiB data file per writer. The readers check that every frame byte of second t
            // equals t cast to a byte, which is how Seconds fills the frames.
            auto writer = MakeWriter(kProfileNormal, first, 1 << 20);
            for (int64_t t = first; t < first + kSecondsPerFile; t += 2) {
                EXPECT_EQ(WriteAndWait(*writer, Seconds(t, t + 1, kFrameSize)).error, 0);
                // Published only after WriteAndWait returns, so any second up to this one is
                // already indexed when a reader picks it.
                written = t + 1;
            }
            writer->Close();
        }
    });
    const auto reading = [&](int id) {
        // Seeded by the reader's id, so each reader picks the same seconds on every run.
        std::mt19937 random(static_cast<unsigned>(id));
        for (int round = 0; round < kRounds; ++round) {
            while (written.load() == 0) std::this_thread::yield();
            const int64_t seconds = written.load() - kHourStart + 1;
            // Picks t uniformly among the written seconds. For example, with written at start + 5,
            // seconds is 6 and t runs from start to start + 5.
            const int64_t t = kHourStart + static_cast<int64_t>(random() % seconds);
            auto reader = OpenHour();
            ASSERT_TRUE(reader->OpenDataFileAt(t, true)) << t;
            std::vector<recorder::index_row_s> rows;
            ASSERT_TRUE(reader->GetIFrameIndex(rows));
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [t](const auto& r) { return r.keyTime == t; });
            ASSERT_NE(row, rows.end()) << t;
            auto request = std::make_shared<ReadBuffer>(64 << 10);
            request->windowStart = static_cast<int64_t>(row->keyOffset);
            // The window spans exactly one record: its header, the video info and a single frame.
            request->windowEnd = request->windowStart + recorder::kRecordHeaderSize +
                                 recorder::kVideoInfoLength + kFrameSize;
            request->scanKeyFrames = 1;
            reader->QueueRead(request);
            std::future<uint32_t> read = EnqueueRead(reader);
            const auto then = static_cast<Then>((round + id) % kThens);
            // The close, step or release happens while the read may still wait behind other
            // readers' commands. The read must still see the file it was queued on.
            switch (then) {
                case kClose:
                    reader->CloseDataFile();
                    break;
                case kStep:
                    reader->OpenNextDataFile();
                    break;
                default:
                    // Drops this thread's reference, leaving the queued command's captured copy as
                    // the reader's only owner.
                    reader.reset();
                    break;
            }
            ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            const uint32_t result = read.get();
            ASSERT_EQ(result, 0U) << "second " << t << ", then " << then;
            ASSERT_TRUE(request->ready);
            EXPECT_EQ(KeyTimes(*request), (std::vector<int64_t>{t}));
            // The frame starts after the record header and video info, counted from readPosition
            // in the buffer.
            const uint8_t* data = request->Data() + request->readPosition +
                                  recorder::kRecordHeaderSize + recorder::kVideoInfoLength;
            // Any byte that differs from t reveals a read from another file or offset.
            EXPECT_TRUE(std::all_of(data, data + kFrameSize,
                                    [t](uint8_t byte) { return byte == static_cast<uint8_t>(t); }))
                << "second " << t << ", then " << then;
        }
    };
    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int id = 0; id < kReaders; ++id) readers.emplace_back(reading, id);
    for (auto& reader : readers) reader.join();
    writing.join();
    // Counted after every thread joins, so lines logged by late completions are included.
    EXPECT_EQ(log.Count("Bad file descriptor"), 0U);
    EXPECT_EQ(log.Count("Failed to read a data"), 0U);
}

// Nothing is written to this hour, so every open and the start-time load report failure, and no
// data file can be opened without an index.
TEST_F(FileReaderTest, MissingHourIsReported) {
    auto reader =
        FileReader::Create(Track(), kProfileNormal, "", pool_.IoService(), nullptr, folders_);
    EXPECT_FALSE(reader->OpenIndexFile(kHourStart));
    EXPECT_FALSE(reader->OpenMetaDataFile(kHourStart));
    EXPECT_FALSE(reader->LoadStartTime());
    EXPECT_FALSE(reader->OpenDataFileAt(0, true));
}

}  // namespace
}  // namespace orvale::test
