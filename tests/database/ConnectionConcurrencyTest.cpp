// One catalogue connection used by many threads at once, and database files
// that several makers create at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recorder/database/OperationDatabase.h"
#include "recorder/database/QzDatabase.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/MemoryDir.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

constexpr int kThreads = 8;
constexpr int kInsertsPerThread = 40;

class ConnectionConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(db_->Open(test::Wide(dir_.Path() / "orvale.kvtdb"))); }

    test::TempDir dir_;
    test::LogCapture log_;
    std::shared_ptr<QzDatabase> db_ = std::make_shared<QzDatabase>();
};

// Each thread's "row I just inserted" is its own, however the inserts of the
// threads interleave.
TEST_F(ConnectionConcurrencyTest, EachThreadReadsTheRowIdOfItsOwnInsert) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto bookmarks = db_->GetBookmarkTable();
            const auto arbs = db_->GetArbTable();
            const std::string guid = "thread " + std::to_string(t);
            for (int n = 0; n < kInsertsPerThread; ++n) {
                media_bookmark_s bookmark;
                bookmark.guid = guid;
                bookmark.description = std::to_string(n);
                if (!bookmarks->Insert(bookmark)) ++mismatches;
                const long long rowId = bookmarks->GetLastInsertRowId();

                media_arb_s arb;
                arb.cameraId = guid;
                arb.disconnectTime = n + 1;
                if (!arbs->Insert(arb)) ++mismatches;

                std::map<long long, media_bookmark_s> mine;
                bookmarks->SelectByGuid(guid, mine);
                const auto found = mine.find(rowId);
                if (found == mine.end() || found->second.description != bookmark.description) {
                    ++mismatches;
                }
                std::map<int64_t, media_arb_s> arbRows;
                arbs->SelectByCameraId(guid, arbRows);
                const auto arbFound = arbRows.find(arb.rowId);
                if (arbFound == arbRows.end() || arbFound->second.disconnectTime != n + 1) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(log_.LinesFrom(common::kLogWarning).empty());
    EXPECT_TRUE(db_->Modified());
}

// Closing the catalogue while statements run cuts none of them off: each
// either completes or reports that the connection is gone.
TEST_F(ConnectionConcurrencyTest, CloseWhileOperationsRunIsSafe) {
    for (int t = 0; t < kThreads; ++t) {
        media_channel_s channel;
        channel.id = "CAM" + std::to_string(t);
        ASSERT_TRUE(db_->GetChannelTable()->Insert(channel));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto channels = db_->GetChannelTable();
            media_channel_s channel;
            channel.id = "CAM" + std::to_string(t);
            while (!stop) {
                channels->UpdateScheduleId(channel.id, "s");
                ChannelTable::ChannelMap all;
                channels->SelectAll(all);
                db_->Modified().exchange(false);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    db_->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& thread : threads) thread.join();

    for (const auto& line : log_.LinesFrom(common::kLogWarning)) {
        EXPECT_TRUE(test::EndsWith(line.text, "Failed to connect db.")) << line.text;
    }
    EXPECT_TRUE(db_->Open(test::Wide(dir_.Path() / "orvale.kvtdb")));
    EXPECT_TRUE(db_->GetChannelTable()->Exists("CAM0"));
}

// Four makers of one missing file at once, each with a connection of its
// own (as engine processes have): the file is made once, every maker opens
// it, and what each writes stays.
TEST_F(ConnectionConcurrencyTest, FilesMadeAtOnceAreMadeOnceAndKeepEveryWrite) {
    constexpr int kMakers = 4;
    const struct {
        const char* name;
        // Opens the file and writes a row of maker `n`; true when both worked.
        std::function<bool(const std::filesystem::path&, int)> openAndWrite;
        // The rows the file must hold afterwards, counted by the test.
        const char* countSql;
        int64_t expected;
    } cases[] = {
        {"catalogue",
         [](const std::filesystem::path& file, int n) {
             auto db = std::make_shared<QzDatabase>();
             if (!db->Open(test::Wide(file))) return false;
             media_bookmark_s bookmark;
             bookmark.guid = "maker " + std::to_string(n);
             return db->GetBookmarkTable()->Insert(bookmark);
         },
         "SELECT count(*) FROM [T_BOOKMARK]", kMakers},
        {"operation database",
         [](const std::filesystem::path& file, int n) {
             auto db = std::make_shared<OperationDatabase>();
             int trackId = 0;
             return db->Open(test::Wide(file)) && db->GetTrackId(trackId) &&
                    db->SetLastTime(1000 + static_cast<uint64_t>(n));
         },
         "SELECT count(*) FROM [T_KEYVALUE_INT] WHERE NAME IN ('TRACKID', 'LASTTIME')", 2},
    };
    const test::MemoryDir folders;
    for (const auto& c : cases) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            const auto file =
                folders.Path() / (std::string(c.name) + std::to_string(round)) / "file.kvtdb";
            std::atomic<int> ready{0};
            std::atomic<int> failed{0};
            std::vector<std::thread> makers;
            makers.reserve(kMakers);
            for (int n = 0; n < kMakers; ++n) {
                makers.emplace_back([&, n] {
                    ++ready;
                    while (ready < kMakers) std::this_thread::yield();
                    if (!c.openAndWrite(file, n)) ++failed;
                });
            }
            for (auto& maker : makers) maker.join();
            EXPECT_EQ(failed.load(), 0);
            {
                test::RawFile raw(file);
                EXPECT_EQ(raw.Rows(c.countSql),
                          std::vector<std::vector<std::string>>({{std::to_string(c.expected)}}));
            }
            // The file alone: no maker's copy is left, and the last connection took the log.
            EXPECT_EQ(test::FilesIn(file.parent_path()).size(), 1u);
        }
    }
}

}  // namespace
}  // namespace orvale::recorder
