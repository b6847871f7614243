// The flush of a data file is shared by the writes of an interval: their rows
// wait for the one flush that covers their bytes (or for the amount of
// unflushed bytes, or for Close), never reach the index before it, and a
// failed flush adds none of them and fails every write it covered.
//
// A hook of the platform layer stands in every sync of a data file, so that
// a test can count the flushes, look at the index at each, or fail them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/DirectFile.h"
#include "tests/store/HourFixture.h"
#include "tests/support/HourDatabase.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;
using recorder::FileWriter;
using recorder::kProfileNormal;

constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kNever = std::chrono::hours(1);
// A flush syncs the data file twice: the writes' bytes but their first
// sectors, then those sectors (DataFile.h).
constexpr int kSyncsPerFlush = 2;

// Sends every data-file sync through `step` (a plain sync without one),
// counting them, for the gate's life.
class SyncGate {
  public:
    using Sync = std::function<std::error_code()>;
    using Step = std::function<std::error_code(const Sync& sync)>;

    explicit SyncGate(Step step = nullptr) {
        platform::SetSyncHookForTesting([this, step = std::move(step)](const Sync& sync) {
            ++calls_;
            return step ? step(sync) : sync();
        });
    }
    ~SyncGate() { platform::SetSyncHookForTesting(nullptr); }
    SyncGate(const SyncGate&) = delete;
    SyncGate& operator=(const SyncGate&) = delete;

    int Calls() const { return calls_.load(); }

  private:
    std::atomic<int> calls_{0};
};

class SharedFlushTest : public HourFixture {
  protected:
    void TearDown() override {
        FileWriter::SetFlushPolicyForTesting({});
        HourFixture::TearDown();
    }

    std::shared_ptr<FileWriter> WriterWith(std::chrono::milliseconds interval, int64_t bytes) {
        FileWriter::SetFlushPolicyForTesting({interval, bytes});
        return MakeWriter(kProfileNormal, kHourStart);
    }

    int64_t IndexRows() const { return Count("SELECT count(*) FROM T_INDEX"); }

    int64_t Count(const std::string& query) const {
        SQLite::Database db = test::HourDatabase((Track() / "20240101130000.kvtidx").string());
        return db.execAndGet(query).getInt64();
    }

    // Hands the buffer of seconds [from, to] to the writer; the result
    // arrives in the future, and its number joins `order_` then.
    std::future<WriteResult> WriteLater(FileWriter& writer, int64_t from, int64_t to) {
        auto promise = std::make_shared<std::promise<WriteResult>>();
        auto future = promise->get_future();
        writer.Write(Seconds(from, to),
                     [this, promise, from](uint32_t, int32_t error, const std::string&,
                                           uint64_t bytes, int64_t last, int32_t track) {
                         {
                             std::lock_guard lock(mutex_);
                             order_.push_back(from);
                         }
                         promise->set_value({error, bytes, last, track});
                     });
        return future;
    }

    std::mutex mutex_;
    std::vector<int64_t> order_;
};

// Five writes within the interval: none of their rows is in before Close,
// which flushes once for them all, and not again as it finishes the file.
TEST_F(SharedFlushTest, WritesWithinTheIntervalShareOneFlushThatCloseTakes) {
    SyncGate gate;
    auto writer = WriterWith(kNever, int64_t{1} << 30);
    std::vector<std::future<WriteResult>> results;
    for (int64_t i = 0; i < 5; ++i) {
        results.push_back(WriteLater(*writer, kHourStart + 2 * i, kHourStart + 2 * i + 1));
    }
    for (auto& result : results) {
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    writer->Close();
    for (auto& result : results) {
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
        EXPECT_EQ(result.get().error, 0);
    }
    EXPECT_EQ(order_, (std::vector<int64_t>{kHourStart, kHourStart + 2, kHourStart + 4,
                                            kHourStart + 6, kHourStart + 8}));
    EXPECT_EQ(IndexRows(), 10);
    // One commit for them all marks every second of every write.
    EXPECT_EQ(Count("SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1"), 10);
    EXPECT_EQ(Count("SELECT count(*) FROM T_DUALTRACKINDEX WHERE HIGH = 1 AND UTC BETWEEN " +
                    std::to_string(kHourStart) + " AND " + std::to_string(kHourStart + 9)),
              10);
    EXPECT_EQ(gate.Calls(), kSyncsPerFlush);
}

// The write whose bytes reach the bound takes the flush for itself and the
// writes before it; the one after waits for the next.
TEST_F(SharedFlushTest, TheAmountOfUnflushedBytesTakesTheFlush) {
    SyncGate gate;
    const auto bytes = static_cast<int64_t>(Seconds(kHourStart, kHourStart + 1)->UsedLength());
    auto writer = WriterWith(kNever, 3 * bytes);
    auto first = WriteLater(*writer, kHourStart, kHourStart + 1);
    auto second = WriteLater(*writer, kHourStart + 2, kHourStart + 3);
    auto third = WriteLater(*writer, kHourStart + 4, kHourStart + 5);
    ASSERT_EQ(third.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(first.get().error, 0);
    EXPECT_EQ(second.get().error, 0);
    EXPECT_EQ(third.get().error, 0);
    EXPECT_EQ(gate.Calls(), kSyncsPerFlush);
    EXPECT_EQ(IndexRows(), 6);

    auto fourth = WriteLater(*writer, kHourStart + 6, kHourStart + 7);
    EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    writer->Close();
    EXPECT_EQ(fourth.get().error, 0);
    EXPECT_EQ(IndexRows(), 8);
    EXPECT_EQ(gate.Calls(), 2 * kSyncsPerFlush);
}

// A recording that pauses: the rows of its last write reach the index by the
// writer's timer, with the writer still open.
TEST_F(SharedFlushTest, ThePendingFlushComesWithoutAnotherWrite) {
    SyncGate gate;
    auto writer = WriterWith(std::chrono::milliseconds(300), int64_t{1} << 30);
    auto only = WriteLater(*writer, kHourStart, kHourStart + 2);
    ASSERT_EQ(only.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(only.get().error, 0);
    EXPECT_EQ(gate.Calls(), kSyncsPerFlush);
    EXPECT_EQ(IndexRows(), 3);
    writer->Close();
}

// At every flush the index holds no row whose bytes came after the flush
// before it: rows wait for a flush that covers their bytes.
TEST_F(SharedFlushTest, NoRowIsCommittedBeforeAFlushCoversItsBytes) {
    std::atomic<int64_t> transferred{0};  // seconds whose transfer is over
    platform::SetWriteHookForTesting(
        [&transferred](int64_t, std::size_t, const std::function<std::error_code()>& transfer) {
            const std::error_code error = transfer();
            transferred += 2;  // every write below holds two seconds
            return error;
        });
    struct Unhook {
        ~Unhook() { platform::SetWriteHookForTesting(nullptr); }
    } unhook;
    struct AtFlush {
        int64_t rows;
        int64_t transferred;
    };
    std::mutex flushesMutex;
    std::vector<AtFlush> flushes;
    SyncGate gate([&](const SyncGate::Sync& sync) {
        const AtFlush seen{IndexRows(), transferred.load()};
        {
            std::lock_guard lock(flushesMutex);
            flushes.push_back(seen);
        }
        return sync();
    });
    const auto bytes = static_cast<int64_t>(Seconds(kHourStart, kHourStart + 1)->UsedLength());
    auto writer = WriterWith(std::chrono::milliseconds(5), 2 * bytes);
    std::vector<std::future<WriteResult>> results;
    for (int64_t i = 0; i < 8; ++i) {
        results.push_back(WriteLater(*writer, kHourStart + 2 * i, kHourStart + 2 * i + 1));
    }
    ASSERT_EQ(results.back().wait_for(kPatience), std::future_status::ready);
    writer->Close();
    for (auto& result : results) EXPECT_EQ(result.get().error, 0);
    EXPECT_EQ(IndexRows(), 16);

    std::lock_guard lock(flushesMutex);
    ASSERT_GE(flushes.size(), 2u);
    int64_t covered = 0;  // seconds whose bytes the flushes so far covered
    for (const AtFlush& flush : flushes) {
        EXPECT_LE(flush.rows, covered);
        covered = flush.transferred;
    }
}

// The first flush fails: its writes get no rows and are reported failed,
// and so is a later one, which a sync that passes again cannot vouch for.
TEST_F(SharedFlushTest, AFailedFlushAddsNoRowsAndFailsItsWritesAndLaterOnes) {
    std::atomic<int> calls{0};
    SyncGate gate([&calls](const SyncGate::Sync& sync) -> std::error_code {
        if (calls++ == 0) return std::make_error_code(std::errc::io_error);
        return sync();
    });
    auto writer = WriterWith(kNever, 1);
    auto first = WriteLater(*writer, kHourStart, kHourStart + 1);
    ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(first.get().error, EIO);
    EXPECT_TRUE(writer->HasFailed());
    auto second = WriteLater(*writer, kHourStart + 2, kHourStart + 3);
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
    EXPECT_NE(second.get().error, 0);
    writer->Close();
    EXPECT_EQ(IndexRows(), 0);
}

// When the writer lets the buffer go, always before the result: at once,
// unless a flush at the recording's pace is due for it; then only once that
// flush is over, so that if it fails the owner, which still holds the
// buffer, can write its seconds elsewhere. A write that fills the bytes bound
// goes back at once, as the writes before it whose flush it shares did.
struct HandBackCase {
    const char* name;
    std::chrono::milliseconds interval;
    int64_t bytes;
    bool failFlush;
    bool rowsWait;     // the result waits for Close
    bool handedBack;   // the buffer goes back before the result
    bool beforeFlush;  // ...and before the flush starts
};

class SharedFlushHandBackTest : public SharedFlushTest,
                                public ::testing::WithParamInterface<HandBackCase> {};

TEST_P(SharedFlushHandBackTest, TheBufferGoesBackBeforeTheResultUnlessItsFlushFails) {
    const HandBackCase& c = GetParam();
    auto writer = WriterWith(c.interval, c.bytes);
    std::atomic<bool> written{false};
    std::atomic<bool> writtenAtFlush{false};
    SyncGate gate([&](const SyncGate::Sync& sync) -> std::error_code {
        writtenAtFlush = written.load();
        return c.failFlush ? std::make_error_code(std::errc::io_error) : sync();
    });
    std::atomic<bool> writtenBeforeResult{false};
    std::promise<int32_t> result;
    writer->Write(
        Seconds(kHourStart, kHourStart + 1),
        [&](uint32_t, int32_t error, const std::string&, uint64_t, int64_t, int32_t) {
            writtenBeforeResult = written.load();
            result.set_value(error);
        },
        [&written] { written = true; });
    auto future = result.get_future();
    if (c.rowsWait) {
        // Written, its rows waiting: Close takes their flush. (A Close before
        // the transfer ends makes the flush due at once.)
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!written && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(written);
        EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        writer->Close();
    }
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), c.failFlush ? EIO : 0);
    EXPECT_EQ(writtenBeforeResult.load(), c.handedBack);
    EXPECT_EQ(writtenAtFlush.load(), c.beforeFlush);
    writer->Close();
    // (A failed flush leaves the file's end to be flushed again as it closes.)
    if (!c.failFlush) {
        EXPECT_EQ(gate.Calls(), kSyncsPerFlush);
    }
    EXPECT_EQ(IndexRows(), c.failFlush ? 0 : 2);
}

constexpr int64_t kNoBound = int64_t{1} << 40;

INSTANTIATE_TEST_SUITE_P(
    Flushes, SharedFlushHandBackTest,
    ::testing::Values(
        HandBackCase{"DueAtOnce", std::chrono::milliseconds(0), kNoBound, false, false, true,
                     false},
        HandBackCase{"DueAtOnceAndFails", std::chrono::milliseconds(0), kNoBound, true, false,
                     false, false},
        HandBackCase{"RowsWait", kNever, kNoBound, false, true, true, true},
        HandBackCase{"RowsWaitAndTheFlushFails", kNever, kNoBound, true, true, true, true},
        HandBackCase{"FillsTheBytesBound", kNever, 1, false, false, true, true},
        HandBackCase{"FillsTheBytesBoundAndFails", kNever, 1, true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::test
