/*
 * Tests the recording engine's start-up and shutdown against a temporary host folder and fake
 * fixed drives. They cover the catalogue database with its Import and Backup copies, settings
 * across restarts, drive allocation and release, channel disk lists, track ids and pre-record
 * limits. Each test starts engines with Start and finalizes them before editing or reading the
 * catalogue directly through WithCatalogue, since the catalogue is opened by one holder at a time.
 * Channel rows written that way are what the next engine finds on Initialize.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/HostFolder.h"
#include "recorder/core/MediaRecorderImpl.h"
#include "recorder/database/ChannelTable.h"
#include "recorder/database/DriveTable.h"
#include "recorder/database/QzDatabase.h"
#include "tests/core/ChildRecording.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kGiB;

// An engine on a host folder of its own with two fixed drives D and E.
class EngineTest : public ::testing::Test {
  protected:
    // The host folder is set before any engine starts so every catalogue path lands under host_.
    // Each drive reports 500 GiB in all with 200 GiB free, which is where the 200 * 1024 MB
    // checked later comes from.
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        for (const char letter : {'D', 'E'}) {
            const fs::path root = drives_.Path() / std::string(1, letter);
            fs::create_directories(root);
            volumes_->AddFixed(letter, root.string(), 500 * kGiB, 200 * kGiB);
        }
    }
    // Clearing the host folder keeps a later test from reaching this test's temporary folder after
    // it is removed.
    void TearDown() override { platform::SetHostFolder(""); }

    // Initialize does the first-start work (catalogue, folders, drive rows); every caller must
    // Finalize the engine it gets before the catalogue is opened again.
    std::unique_ptr<MediaRecorderImpl> Start() {
        auto engine = std::make_unique<MediaRecorderImpl>();
        engine->Initialize();
        return engine;
    }
    // With the default empty folder the path is DB/orvale.kvtdb; with "Import" or "Backup" it is
    // the copy of that name in the matching subfolder.
    fs::path Db(const char* folder = "") const {
        return host_.Path() / "DB" / folder / "orvale.kvtdb";
    }

    // Runs `change` on the catalogue while no engine holds it.
    template <class Change>
    void WithCatalogue(Change&& change) {
        // Open fails on a missing catalogue, so an engine must have started and finalized at least
        // once before this runs; the ASSERT returns from WithCatalogue without running change.
        QzDatabase catalogue;
        ASSERT_TRUE(catalogue.Open(Db().wstring()));
        change(catalogue);
        catalogue.Close();
    }

    // A started installation holding channel cam1 on `disk` and failover
    // channel cam2 on D.
    void StoreTwoChannels(const std::string& disk, const std::string& scheduleId) {
        // The temporary engine creates the catalogue and is finalized and destroyed within this
        // statement, so the rows below go into a catalogue no engine holds.
        Start()->Finalize(false);
        WithCatalogue([&](QzDatabase& db) {
            media_channel_s plain;
            plain.id = "cam1";
            plain.disk = disk;
            plain.scheduleId = scheduleId;
            media_channel_s failover;
            failover.id = "cam2";
            failover.disk = "D";
            failover.failoverStatus = true;
            db.GetChannelTable()->Insert(plain);
            db.GetChannelTable()->Insert(failover);
        });
    }

    // Rows come back keyed by channel id, so tests look channels up with at() and count().
    std::map<std::string, media_channel_s> Channels() {
        std::map<std::string, media_channel_s> channels;
        WithCatalogue([&](QzDatabase& db) { db.GetChannelTable()->SelectAll(channels); });
        return channels;
    }

    // host_ holds the DB and DBTemp folders the engine makes; drives_ holds one folder per fake
    // drive letter.
    test::TempDir host_;
    test::TempDir drives_;
    // The fake volume provider is what the engine enumerates drives from; tests add drives or mark
    // them absent through it.
    test::InstalledFakeVolumes volumes_;
};

TEST_F(EngineTest, FirstStartMakesTheCatalogueAndAllocatesNewDrives) {
    auto engine = Start();
    EXPECT_TRUE(fs::exists(Db()));
    EXPECT_TRUE(fs::is_directory(host_.Path() / "DB" / "Import"));
    EXPECT_TRUE(fs::is_directory(host_.Path() / "DB" / "Backup"));
    EXPECT_TRUE(fs::exists(host_.Path() / "DBTemp" / "indexdb.kvtidx"));
    EXPECT_FALSE(fs::exists(host_.Path() / "KVTRecordData"));
    // A fresh installation with no track recorded on any drive starts at track 1.
    EXPECT_EQ(engine->GetTrackId(), 1u);

    // The vector starts with one element, so the size of 3 shows GetMediaDrive appends D and E
    // behind existing entries instead of clearing.
    std::vector<media_drive_s> drives(1);
    ASSERT_TRUE(engine->GetMediaDrive(drives));
    ASSERT_EQ(drives.size(), 3u);  // appended behind what was there
    EXPECT_EQ(drives[1].name, "D");
    EXPECT_EQ(drives[1].status, MEDIA_DRIVE_STATUS_ALLOCATE);
    EXPECT_EQ(drives[2].name, "E");
    EXPECT_EQ(engine->GetMediaDriveSpace("D").freeMB, 200u * 1024u);
    // A letter that names no drive reports zero space rather than failing.
    EXPECT_EQ(engine->GetMediaDriveSpace("X").totalMB, 0u);
    engine->Finalize(false);
}

TEST_F(EngineTest, SettingsAndDriveStatusesSurviveARestart) {
    {
        auto engine = Start();
        engine->SetUseOverwrite(false);
        engine->SetUseDualRecord(false);
        engine->SetMinFreeSpace(5000);
        EXPECT_EQ(engine->GetMinFreeSpace(), 5000u);
        std::string e = "E";
        EXPECT_TRUE(engine->SetMediaDrive(e, MEDIA_DRIVE_STATUS_RELEASE));
        // Setting a drive to the status it already has still returns true.
        EXPECT_TRUE(engine->SetMediaDrive(e, MEDIA_DRIVE_STATUS_RELEASE));  // unchanged
        std::string x = "X";
        EXPECT_FALSE(engine->SetMediaDrive(x, MEDIA_DRIVE_STATUS_RELEASE));
        engine->Finalize(false);
    }
    auto engine = Start();
    EXPECT_FALSE(engine->GetUseOverwrite());
    EXPECT_FALSE(engine->GetUseDualRecord());
    // The minimum free space is held in memory only, so a restart reports the default 2048 MiB
    // instead of 5000.
    EXPECT_EQ(engine->GetMinFreeSpace(), 2048u);  // not kept
    std::vector<media_drive_s> drives;
    engine->GetMediaDrive(drives);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].status, MEDIA_DRIVE_STATUS_ALLOCATE);
    EXPECT_EQ(drives[1].status, MEDIA_DRIVE_STATUS_RELEASE);
    engine->Finalize(false);
}

// A program writing beside the hosts (the converter) keeps at least the
// largest minimum free space a host of the installation set, and holds its
// overwrite off without storing it: the next engine reads the setting on.
TEST_F(EngineTest, AGuestKeepsTheHostsRoomAndStoresNoSetting) {
    // Two hosts run in turn, setting 2400 and then 1000 MiB; the guest's later check that it gets
    // 2400 shows it takes the largest, not the last.
    for (const unsigned mib : {2400u, 1000u}) {
        auto host = Start();
        host->SetMinFreeSpace(mib);
        host->Finalize(false);
    }
    {
        auto guest = Start();
        // The guest starts at the default because the setting is not stored.
        EXPECT_EQ(guest->GetMinFreeSpace(), 2048u);
        guest->HoldOverwriteOff(true);
        guest->KeepHostsMinFreeSpace();
        EXPECT_EQ(guest->GetMinFreeSpace(), 2400u) << "the largest a host set";
        // Holding overwrite off leaves GetUseOverwrite reporting the stored value, and the next
        // engine (below) reads it still on.
        EXPECT_TRUE(guest->GetUseOverwrite()) << "the stored setting";
        guest->Finalize(false);
    }
    auto engine = Start();
    EXPECT_TRUE(engine->GetUseOverwrite());
    EXPECT_EQ(engine->GetMinFreeSpace(), 2048u);
    engine->Finalize(false);
}

// A guest keeping its changes in memory (the converter) finds, allocates and
// releases drives, records a channel a host also records and deletes it, and
// the catalogue holds what the hosts stored: the drive statuses (a drive new
// to the installation not even added), the host's row of the channel and
// the failover channel's drives. The guest's channel records onto the drive
// it allocated, not the host's.
TEST_F(EngineTest, AGuestKeepsItsDriveAndChannelChangesInMemory) {
    // cam1 stored on E with schedule 7 and failover cam2 on D; F is added only after the catalogue
    // exists, so it is new to the installation.
    StoreTwoChannels("E", "7");
    const fs::path rootF = drives_.Path() / "F";
    fs::create_directories(rootF);
    volumes_->AddFixed('F', rootF.string(), 500 * kGiB, 200 * kGiB);
    {
        MediaRecorderImpl guest;
        // This must be set before Initialize so that drive and channel changes made during
        // start-up also stay in memory.
        guest.KeepChangesInMemory(true);
        guest.Initialize();
        std::string d = "D";
        std::string e = "E";
        ASSERT_TRUE(guest.SetMediaDrive(e, MEDIA_DRIVE_STATUS_RELEASE));
        ASSERT_TRUE(guest.SetMediaDrive(d, MEDIA_DRIVE_STATUS_RELEASE));
        // D is released and then allocated again, so it is back where it started and can take
        // cam1's recording.
        ASSERT_TRUE(guest.SetMediaDrive(d, MEDIA_DRIVE_STATUS_ALLOCATE));
        std::string f = "F";
        ASSERT_TRUE(guest.SetMediaDrive(f, MEDIA_DRIVE_STATUS_RELEASE));
        IRecorder* recorder = guest.CreateRecorder("cam1", "1", 0, false);
        ASSERT_NE(recorder, nullptr);
        EXPECT_TRUE(guest.SetRecordDrives("cam1", "D"));
        std::string schedule = "1";
        media_schedule_s always;
        // Every slot of the schedule table set to 1, so the schedule allows recording at any time.
        std::fill(std::begin(always.table), std::end(always.table), uint8_t{1});
        EXPECT_TRUE(recorder->SetSchedule(schedule, always, {}));
        recorder->SetUseFrameTime(true);
        recorder->StartRecording();
        // Three seconds are pushed one after another; with frame time on they are filed by these
        // timestamps, not by the clock.
        for (int64_t t = 1710496800; t < 1710496803; ++t) test::child::PushSecond(*recorder, t);
        recorder->StopRecording();
        EXPECT_TRUE(guest.DeleteChannel("cam1", false));
        guest.Finalize(false);
    }
    // The recording reached disk on D, the drive the guest chose, while E, the host's stored
    // drive, got none.
    EXPECT_TRUE(fs::exists(drives_.Path() / "D" / "KVTRecordData" / "cam1"));
    EXPECT_FALSE(fs::exists(drives_.Path() / "E" / "KVTRecordData" / "cam1"));
    const auto channels = Channels();
    ASSERT_EQ(channels.count("cam1"), 1u) << "the host's row was deleted";
    EXPECT_EQ(channels.at("cam1").disk, "E");
    EXPECT_EQ(channels.at("cam1").scheduleId, "7");
    EXPECT_EQ(channels.at("cam2").disk, "D");
    std::map<std::string, media_drive_s> drives;
    WithCatalogue([&](QzDatabase& db) { db.GetDriveTable()->SelectAll(drives); });
    // Only D and E are rows: F, released by the guest, was never written to the catalogue.
    ASSERT_EQ(drives.size(), 2u) << "a drive new to the installation was stored";
    EXPECT_EQ(drives.at("D").status, MEDIA_DRIVE_STATUS_ALLOCATE);
    EXPECT_EQ(drives.at("E").status, MEDIA_DRIVE_STATUS_ALLOCATE);
}

// First round: the Import copy holds OVERWRITE false while the working catalogue holds true and
// the Backup is garbage; Start takes the import, so overwrite reads false and both copies are
// removed. Second round: a garbage Import is refused and left in place.
TEST_F(EngineTest, ImportCopyReplacesTheCatalogueOnlyWhenSound) {
    Start()->Finalize(false);
    WithCatalogue([](QzDatabase& db) { db.GetCommonTable()->SetValue("OVERWRITE", false); });
    fs::copy_file(Db(), Db("Import"));
    WithCatalogue([](QzDatabase& db) { db.GetCommonTable()->SetValue("OVERWRITE", true); });
    test::WriteFile(Db("Backup"), "an old backup");

    auto engine = Start();
    EXPECT_FALSE(engine->GetUseOverwrite());
    EXPECT_FALSE(fs::exists(Db("Import")));
    EXPECT_FALSE(fs::exists(Db("Backup")));
    engine->Finalize(false);

    test::WriteFile(Db("Import"), "not a database");
    engine = Start();
    // Still false from the import taken in the first round, showing the working catalogue was not
    // replaced by the unreadable copy.
    EXPECT_FALSE(engine->GetUseOverwrite());  // the working copy stayed
    EXPECT_TRUE(fs::exists(Db("Import")));
    engine->Finalize(false);
}

TEST_F(EngineTest, BrokenCatalogueIsRepairedFromTheBackupElseMadeAnew) {
    auto engine = Start();
    engine->SetUseOverwrite(false);
    // SetUseOverwrite wrote to the catalogue, so this maintenance pass copies it to Backup.
    engine->RunMaintenance();  // the catalogue was written: a backup is made
    ASSERT_TRUE(fs::exists(Db("Backup")));
    engine->Finalize(false);
    engine.reset();

    // 8192 bytes of 'x' are not a database, so the next start must repair from Backup; overwrite
    // false proves the backup's contents were used.
    test::WriteFile(Db(), std::string(8192, 'x'));
    engine = Start();
    EXPECT_FALSE(engine->GetUseOverwrite());
    // Finalize(true) removes the working catalogue and its Import and Backup copies, as the loop
    // below checks.
    engine->Finalize(true);
    engine.reset();
    for (const char* folder : {"", "Import", "Backup"}) EXPECT_FALSE(fs::exists(Db(folder)));

    // Broken again with no backup left, so a new catalogue is made and overwrite takes its
    // default, on.
    test::WriteFile(Db(), std::string(8192, 'x'));
    engine = Start();
    EXPECT_TRUE(engine->GetUseOverwrite());
    EXPECT_TRUE(fs::exists(Db()));
    engine->Finalize(false);
}

TEST_F(EngineTest, MaintenanceBacksUpOnlyAfterWrites) {
    auto engine = Start();
    engine->RunMaintenance();  // the first start inserted the drive rows
    ASSERT_TRUE(fs::exists(Db("Backup")));
    {
        SQLite::Database backup(Db("Backup").string());
        // The backup holds the two drive rows, D and E, inserted by the first start.
        EXPECT_EQ(backup.execAndGet("SELECT count(*) FROM T_DRIVE").getInt(), 2);
    }
    fs::remove(Db("Backup"));
    // No write since the last backup, so no new Backup appears.
    engine->RunMaintenance();
    EXPECT_FALSE(fs::exists(Db("Backup")));
    engine->Finalize(false);
    engine->RunMaintenance();  // stopped for good
    EXPECT_FALSE(fs::exists(Db("Backup")));
}

TEST_F(EngineTest, ClockBehindTheLastRecordedTimeStartsANewTrack) {
    for (const char* name : {"D", "E"}) {
        // Each drive is given a track id, D 4 and E 2, and a last recorded time 100000 s ahead of
        // the clock before any engine runs.
        auto drive = MakeDrive({name, MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_ALLOCATE, 0}, 0);
        drive->CreateRootDirectory();
        ASSERT_TRUE(drive->SetTrackId(name[0] == 'D' ? 4 : 2));
        ASSERT_TRUE(drive->SetLastTime(static_cast<uint64_t>(std::time(nullptr)) + 100000));
    }
    auto engine = Start();
    // With the clock behind the stored time a new track is started after the highest found: max(4,
    // 2) + 1 = 5.
    EXPECT_EQ(engine->GetTrackId(), 5u);
    engine->Finalize(false);
    auto drive = MakeDrive({"E", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_ALLOCATE, 0}, 0);
    int track = 0;
    // The new track id and a last time no later than now were written back to E as well, not only
    // to the drive holding the highest track.
    ASSERT_TRUE(drive->GetTrackId(track));
    EXPECT_EQ(track, 5);
    int64_t last = 0;
    ASSERT_TRUE(drive->GetLastTime(last));
    EXPECT_LE(last, static_cast<int64_t>(std::time(nullptr)));
}

TEST_F(EngineTest, ReleaseAndAllocateRewriteTheChannelsDiskLists) {
    // cam1 lists DEE, failover cam2 lists D. Releasing E strips every E from cam1, giving D;
    // allocating E again adds it to the failover channel only, giving DE.
    StoreTwoChannels("DEE", "");
    auto engine = Start();
    std::string e = "E";
    ASSERT_TRUE(engine->SetMediaDrive(e, MEDIA_DRIVE_STATUS_RELEASE));
    ASSERT_TRUE(engine->SetMediaDrive(e, MEDIA_DRIVE_STATUS_ALLOCATE));
    engine->Finalize(false);
    const auto channels = Channels();
    EXPECT_EQ(channels.at("cam1").disk, "D");
    EXPECT_EQ(channels.at("cam2").disk, "DE");
}

// Channels found as folders on the drives get their record drives; releasing
// one of them rewrites the disk list and tells the host once.
TEST_F(EngineTest, ReleasingARecordDriveReachesTheChannelAndTheHost) {
    Start()->Finalize(false);
    WithCatalogue([](QzDatabase& db) {
        media_channel_s channel;
        channel.id = "cam1";
        db.GetChannelTable()->Insert(channel);
    });
    fs::create_directories(drives_.Path() / "D" / "KVTRecordData" / "cam1");
    fs::create_directories(drives_.Path() / "D" / "KVTRecordData" /
                           "cam9");  // not in the catalogue
    auto engine = Start();
    std::promise<media_config_type_e> event;
    std::atomic<int> events{0};
    engine->RegisterEventHandler([&](media_config_type_e type) {
        // Only the first event fulfils the promise, since a second set_value on it would throw;
        // the counter still sees every event.
        if (events++ == 0) event.set_value(type);
    });
    // cam9 has a folder on D but no catalogue row, and cam2 has neither, so both are refused.
    EXPECT_FALSE(engine->SetRecordDrives("cam9", "D"));
    EXPECT_FALSE(engine->SetRecordDrives("cam2", "D"));
    ASSERT_TRUE(engine->SetRecordDrives("cam1", "DE"));
    // One unknown letter rejects the whole list, leaving DE as stored.
    EXPECT_FALSE(engine->SetRecordDrives("cam1", "DEX"));  // X names no drive: nothing changes
    EXPECT_EQ(Channels().at("cam1").disk, "DE");

    std::string e = "E";
    ASSERT_TRUE(engine->SetMediaDrive(e, MEDIA_DRIVE_STATUS_RELEASE));
    auto type = event.get_future();
    ASSERT_EQ(type.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(type.get(), MEDIA_CONFIG_TYPE_DRIVE);
    std::string d = "D";
    // D is already allocated, so no event is raised; the sleep gives a late event time to arrive
    // before the count is checked.
    ASSERT_TRUE(engine->SetMediaDrive(d, MEDIA_DRIVE_STATUS_ALLOCATE));  // unchanged: no event
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.load(), 1);
    engine->Finalize(false);
    // Releasing E rewrote cam1's list from DE to D in the catalogue.
    EXPECT_EQ(Channels().at("cam1").disk, "D");
}

TEST_F(EngineTest, VanishedDriveStaysWhileAChannelNamesIt) {
    Start()->Finalize(false);
    WithCatalogue([](QzDatabase& db) {
        media_channel_s channel;
        channel.id = "cam1";
        channel.disk = "E";
        db.GetChannelTable()->Insert(channel);
    });
    // Both drives vanish, but cam1 still names E, so only E stays in the engine's drive list while
    // D is dropped.
    volumes_->SetPresent('D', false);
    volumes_->SetPresent('E', false);
    auto engine = Start();
    std::vector<media_drive_s> drives;
    engine->GetMediaDrive(drives);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].name, "E");
    engine->Finalize(false);
}

// The longest pre-record time offered falls as channels are added; failover
// channels are not counted, and without a catalogue the longest is offered.
TEST_F(EngineTest, PreRecordLimitFollowsTheChannelCount) {
    struct Case {
        int channels;
        int failover;
        unsigned limit;
    };
    // Limits per non-failover channel count: up to 16 gives 120, 17 to 64 gives 60, 65 gives 30.
    // Failover channels never move the limit, as 16 plus 10 failover still gives 120.
    const Case cases[] = {
        {0, 0, 120}, {16, 0, 120}, {16, 10, 120}, {17, 10, 60}, {64, 10, 60}, {65, 10, 30},
    };  // each case adds channels to those of the case before
    Start()->Finalize(false);
    // These counters persist across cases so each case only inserts the channels it adds beyond
    // the previous one.
    int made = 0;
    int madeFailover = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, " << c.failover << " failover");
        WithCatalogue([&](QzDatabase& db) {
            for (; made < c.channels; ++made) {
                media_channel_s channel;
                channel.id = "cam" + std::to_string(made);
                ASSERT_TRUE(db.GetChannelTable()->Insert(channel));
            }
            for (; madeFailover < c.failover; ++madeFailover) {
                media_channel_s channel;
                channel.id = "failover" + std::to_string(madeFailover);
                channel.failoverStatus = true;
                ASSERT_TRUE(db.GetChannelTable()->Insert(channel));
            }
        });
        auto engine = Start();
        // A fresh engine per case reads the channel count from the catalogue at Initialize.
        EXPECT_EQ(engine->GetMaxPreRecordTimeForSetUp(), c.limit);
        engine->Finalize(false);
        EXPECT_EQ(engine->GetMaxPreRecordTimeForSetUp(), 120u);  // closed: the failed select
    }
}

}  // namespace
}  // namespace orvale::recorder
