// A catalogue shared by engine processes of one host folder: engines started
// together, on a fresh host folder and drive too, all open the one catalogue
// and operation database that one of them made; a busy one is never taken
// for damaged, an engine ending with file removal keeps what another process
// holds, and a damaged one is replaced from its backup while the damaged file
// is kept aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/process.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/HostFolder.h"
#include "recorder/core/MediaRecorderImpl.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryDir.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process;

class CatalogueSharingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        fs::create_directories(drive_);
        volumes_->AddFixed('D', drive_.string(), 500 * test::kGiB, 200 * test::kGiB);
    }
    void TearDown() override { platform::SetHostFolder(""); }

    struct Child {
        bp::ipstream out;
        bp::opstream in;
        bp::child process;
    };
    std::unique_ptr<Child> Spawn(const std::string& channel, int holdMs) {
        return SpawnIn(host_.Path(), drive_, channel, holdMs, "now");
    }
    // `start`: "now", or "on go" for a child that starts its engine once it
    // reads a line after saying "ready".
    static std::unique_ptr<Child> SpawnIn(const fs::path& host, const fs::path& drive,
                                          const std::string& channel, int holdMs,
                                          const std::string& start) {
        auto child = std::make_unique<Child>();
        child->process = bp::child(ORVALE_CATALOGUE_CHILD, host.string(), drive.string(), channel,
                                   std::to_string(holdMs), start, bp::std_out > child->out,
                                   bp::std_in < child->in);
        return child;
    }
    static bool Ready(Child& child) {
        for (std::string line; std::getline(child.out, line);) {
            if (line == "ready") return true;
        }
        ADD_FAILURE() << "the child did not get ready";
        return false;
    }
    // The child's log lines may come on the same stream.
    static int Stored(Child& child) {
        for (std::string line; std::getline(child.out, line);) {
            if (line.starts_with("stored ")) return std::stoi(line.substr(7));
        }
        ADD_FAILURE() << "no count from the child";
        return -1;
    }
    // How many bookmarks of each channel one engine started now finds.
    static std::vector<size_t> Found(const std::vector<std::string>& channels) {
        MediaRecorderImpl engine;
        engine.Initialize();
        std::vector<size_t> counts;
        counts.reserve(channels.size());
        for (const auto& channel : channels) {
            std::map<long long, media_bookmark_s> found;
            engine.GetBookmark(channel, found);
            counts.push_back(found.size());
        }
        engine.Finalize(false);
        return counts;
    }
    static size_t Found(const std::string& channel) { return Found(std::vector{channel})[0]; }
    // Four engines started at once on `host` and `drive`, each storing the
    // bookmarks of a channel of its own: what each said it stored. The four
    // processes are loaded first, so that their starts meet.
    static std::vector<int> StartFourTogether(const fs::path& host, const fs::path& drive,
                                              const std::string& round) {
        std::vector<std::unique_ptr<Child>> children;
        children.reserve(4);
        for (int i = 0; i < 4; ++i) {
            children.push_back(SpawnIn(host, drive, round + "c" + std::to_string(i), 0, "on go"));
        }
        for (auto& child : children) Ready(*child);
        for (auto& child : children) child->in << "go" << std::endl;
        std::vector<int> stored;
        for (auto& child : children) {
            stored.push_back(Stored(*child));
            child->process.wait();
        }
        return stored;
    }
    // An engine started afterwards on `host` and `drive` finds what each said
    // it stored. Leaves the host folder and drive D set to these.
    void ExpectFound(const fs::path& host, const fs::path& drive, const std::string& round,
                     const std::vector<int>& stored) {
        platform::SetHostFolder(host.string());
        volumes_->AddFixed('D', drive.string(), 500 * test::kGiB, 200 * test::kGiB);
        std::vector<std::string> channels;
        channels.reserve(4);
        for (int i = 0; i < 4; ++i) channels.push_back(round + "c" + std::to_string(i));
        const std::vector<size_t> found = Found(channels);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(found[i], static_cast<size_t>(stored[i])) << round << " engine " << i;
        }
    }
    // The first two columns of a select on `file` as name and number; empty
    // when the file is missing.
    static std::map<std::string, int64_t> Rows(const fs::path& file, const std::string& sql) {
        std::map<std::string, int64_t> rows;
        if (!fs::exists(file)) return rows;
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        SQLite::Statement select(db, sql);
        while (select.executeStep()) {
            rows[select.getColumn(0).getString()] = select.getColumn(1).getInt64();
        }
        return rows;
    }
    static std::map<std::string, int64_t> OperationRows(const fs::path& drive) {
        return Rows(drive / "KVTRecordData" / "operation.kvtdb",
                    "SELECT NAME, VALUE FROM [T_KEYVALUE_INT]");
    }

    test::TempDir host_;
    test::TempDir drives_;
    fs::path drive_ = drives_.Path() / "D";
    test::InstalledFakeVolumes volumes_;
};

// Also when this engine's catalogue was closed by an earlier Finalize.
TEST_F(CatalogueSharingTest, FinalizeWithRemovalKeepsACatalogueAnotherProcessHolds) {
    const std::vector<std::vector<bool>> endings = {{true}, {false, true}};
    for (size_t i = 0; i < endings.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string channel = "held" + std::to_string(i);
        auto child = Spawn(channel, -1);  // holds the catalogue until told to end
        ASSERT_EQ(Stored(*child), 3);
        {
            MediaRecorderImpl engine;
            engine.Initialize();
            for (const bool removeFiles : endings[i]) engine.Finalize(removeFiles);
        }
        EXPECT_TRUE(fs::exists(host_.Path() / "DB" / "orvale.kvtdb"));
        child->in << "end" << std::endl;
        child->process.wait();
        EXPECT_EQ(Found(channel), 3u);
    }
}

TEST_F(CatalogueSharingTest, EnginesStartedTogetherLoseNoStoredBookmark) {
    for (int round = 0; round < 20; ++round) {
        const std::string name = "r" + std::to_string(round);
        ExpectFound(host_.Path(), drive_, name, StartFourTogether(host_.Path(), drive_, name));
    }
}

// Every round starts on a host folder without a catalogue and a drive without
// an operation database: the engines race to make both. A start that meets
// another's making waits for it, so one of them at least stores its rows.
TEST_F(CatalogueSharingTest, EnginesFirstStartedTogetherShareWhatOneOfThemMade) {
    const test::MemoryDir folders;
    for (int round = 0; round < 50; ++round) {
        const std::string name = "r" + std::to_string(round);
        const fs::path host = folders.Path() / name / "host";
        const fs::path drive = folders.Path() / name / "D";
        fs::create_directories(host);
        // A record folder without an operation database, which every start makes.
        fs::create_directories(drive / "KVTRecordData");
        const std::vector<int> stored = StartFourTogether(host, drive, name);
        EXPECT_NE(std::count(stored.begin(), stored.end(), 3), 0) << name;
        // Before the engine that looks: it would make a missing file.
        const auto rows = OperationRows(drive);
        EXPECT_EQ(rows.count("TRACKID"), 1u) << name;
        EXPECT_GT(rows.count("LASTTIME") == 1 ? rows.at("LASTTIME") : 0, 0) << name;
        for (const auto& folder : {host / "DB", drive / "KVTRecordData"}) {
            for (const auto& file : test::FilesIn(folder)) {
                EXPECT_EQ(file.filename().string().find(".new-"), std::string::npos) << file;
            }
        }
        // The catalogue file itself, read as a later start reads it.
        const auto bookmarks = Rows(host / "DB" / "orvale.kvtdb",
                                    "SELECT GUID, count(*) FROM [T_BOOKMARK] GROUP BY GUID");
        for (int i = 0; i < 4; ++i) {
            const std::string channel = name + "c" + std::to_string(i);
            EXPECT_EQ(bookmarks.count(channel) == 1 ? bookmarks.at(channel) : 0, stored[i])
                << name << " engine " << i;
        }
    }
}

// Each engine builds its backup copy under a name of its own and moves it into
// place whole: neither removes or places the other's half-made copy.
TEST_F(CatalogueSharingTest, EnginesBackingUpTogetherEachPlaceAWholeCopy) {
    test::LogCapture log;
    MediaRecorderImpl first;
    MediaRecorderImpl second;
    first.Initialize();
    second.Initialize();
    const fs::path backup = host_.Path() / "DB" / "Backup";
    for (int round = 0; round < 20; ++round) {
        for (auto* engine : {&first, &second}) {
            media_bookmark_s bookmark;
            bookmark.guid = "b" + std::to_string(round);
            bookmark.description = std::string(4096, 'd');  // copies of a few pages
            engine->RequestBookmark(bookmark, REQUEST_BOOKMARK_TYPE_UPDATE);
            engine->RequestBookmark(bookmark, REQUEST_BOOKMARK_TYPE_INSERT);
        }
        std::atomic<int> ready{0};
        const auto backUp = [&ready](MediaRecorderImpl& engine) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            engine.RunMaintenance();
        };
        std::thread other(backUp, std::ref(second));
        backUp(first);
        other.join();
        SQLite::Database copy((backup / "orvale.kvtdb").string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(copy.execAndGet("PRAGMA quick_check").getString(), "ok") << round;
    }
    first.Finalize(false);
    second.Finalize(false);
    for (const auto& line : log.LinesFrom(common::kLogWarning)) {
        EXPECT_EQ(line.text.find("back up"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("db copy"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("into place"), std::string::npos) << line.text;
    }
    for (const auto& file : test::FilesIn(backup)) {
        EXPECT_EQ(file.filename().string().find(".new-"), std::string::npos) << file;
    }
}

TEST_F(CatalogueSharingTest, DamagedCatalogueIsReplacedFromBackupAndKeptAside) {
    auto child = Spawn("saved", 0);
    ASSERT_EQ(Stored(*child), 3);
    child->process.wait();
    const fs::path db = host_.Path() / "DB";
    fs::copy_file(db / "orvale.kvtdb", db / "Backup" / "orvale.kvtdb",
                  fs::copy_options::overwrite_existing);
    const std::string garbage(8192, 'x');
    std::ofstream(db / "orvale.kvtdb", std::ios::binary | std::ios::trunc) << garbage;

    EXPECT_EQ(Found("saved"), 3u);
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(db)) {
        if (entry.path().filename().string().starts_with("orvale.kvtdb.damaged-")) {
            ++aside;
            EXPECT_EQ(fs::file_size(entry.path()), garbage.size());
        }
    }
    EXPECT_EQ(aside, 1);
}

// Engines that find the catalogue damaged at once repair it once: one file
// is kept aside, the backup's rows are taken in, and every row stored
// afterwards stays.
TEST_F(CatalogueSharingTest, EnginesFindingTheCatalogueDamagedTogetherRepairItOnce) {
    const test::MemoryDir folders;
    for (int round = 0; round < 20; ++round) {
        const std::string name = "r" + std::to_string(round);
        const fs::path host = folders.Path() / name / "host";
        const fs::path drive = folders.Path() / name / "D";
        fs::create_directories(host);
        fs::create_directories(drive);
        auto child = SpawnIn(host, drive, name + "saved", 0, "now");
        ASSERT_EQ(Stored(*child), 3);
        child->process.wait();
        const fs::path db = host / "DB";
        fs::copy_file(db / "orvale.kvtdb", db / "Backup" / "orvale.kvtdb");
        std::ofstream(db / "orvale.kvtdb", std::ios::binary | std::ios::trunc)
            << std::string(8192, 'x');

        const std::vector<int> stored = StartFourTogether(host, drive, name);
        EXPECT_NE(std::count(stored.begin(), stored.end(), 3), 0) << name;
        const auto bookmarks =
            Rows(db / "orvale.kvtdb", "SELECT GUID, count(*) FROM [T_BOOKMARK] GROUP BY GUID");
        EXPECT_EQ(bookmarks.count(name + "saved") == 1 ? bookmarks.at(name + "saved") : 0, 3)
            << name;
        for (int i = 0; i < 4; ++i) {
            const std::string channel = name + "c" + std::to_string(i);
            EXPECT_EQ(bookmarks.count(channel) == 1 ? bookmarks.at(channel) : 0, stored[i])
                << name << " engine " << i;
        }
        int aside = 0;
        for (const auto& file : test::FilesIn(db)) {
            if (file.filename().string().starts_with("orvale.kvtdb.damaged-")) ++aside;
            EXPECT_EQ(file.filename().string().find(".new-"), std::string::npos) << file;
        }
        EXPECT_EQ(aside, 1) << name;
    }
}

}  // namespace
}  // namespace orvale::recorder
