// The exported engine after Finalize: a later Finalize(true) still removes
// the catalogue, the calls that need the closed catalogue are refused
// without changing anything that the next start would contradict, and what
// was handed out before refuses from then on, while the next start makes
// new objects from the catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/HostFolder.h"
#include "recorder/api/MediaRecorder.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kStart = 1733824800;  // 2024-12-10 10:00:00 UTC

class FinalizedEngineTest : public ::testing::Test {
  protected:
    // Points the host folder at a temporary directory before the engine starts, so the catalogue
    // under host_/DB belongs to this test alone, and registers drive D with the installed fake
    // volume provider so that the first Initialize already lists it.
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        fs::create_directories(drive_);
        volumes_->AddFixed('D', drive_.string(), 500 * test::kGiB, 200 * test::kGiB);
        engine_ = std::make_unique<MediaRecorder>();
        engine_->Initialize();
    }
    // The engine is destroyed before the host folder is cleared, so anything it does while being
    // torn down still sees this test's folder.
    void TearDown() override {
        engine_.reset();
        platform::SetHostFolder("");
    }

    // Counts every file with the .kvtidx extension anywhere under the drives directory; the tests
    // read this count to see whether a call created or removed recording index files on disk.
    size_t IndexFiles() const {
        size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(drives_.Path())) {
            if (entry.path().extension() == ".kvtidx") ++count;
        }
        return count;
    }
    // Returns the status that GetMediaDrive reports for the drive named "D", or
    // MEDIA_DRIVE_STATUS_NONE when that drive is not listed at all.
    uint32_t DriveStatus() {
        std::vector<media_drive_s> drives;
        engine_->GetMediaDrive(drives);
        for (const auto& drive : drives) {
            if (drive.name == "D") return drive.status;
        }
        return MEDIA_DRIVE_STATUS_NONE;
    }

    test::TempDir host_;
    test::TempDir drives_;
    // Built from drives_, which works only because drives_ is declared above it and members are
    // initialised in declaration order.
    fs::path drive_ = drives_.Path() / "D";
    test::InstalledFakeVolumes volumes_;
    std::unique_ptr<MediaRecorder> engine_;
};

TEST_F(FinalizedEngineTest, FinalizeWithRemovalAfterFinalizeRemovesTheCatalogue) {
    const fs::path db = host_.Path() / "DB";
    // Finalize(false) must leave the catalogue file in place; checking that first shows the later
    // absence comes from Finalize(true) and not from the first call.
    engine_->Finalize(false);
    ASSERT_TRUE(fs::exists(db / "orvale.kvtdb"));
    engine_->Finalize(true);
    // Checks the main folder and its Import and Backup folders, each for the database file and its
    // -shm and -wal companions.
    for (const auto& folder : {db, db / "Import", db / "Backup"}) {
        for (const char* name : {"orvale.kvtdb", "orvale.kvtdb-shm", "orvale.kvtdb-wal"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << folder / name;
        }
    }
}

TEST_F(FinalizedEngineTest, CallsThatNeedTheClosedCatalogueAreRefused) {
    std::string cam1 = "cam1";
    std::string cam2 = "cam2";
    std::string schedule = "1";
    std::string d = "D";
    // Three seconds are recorded on cam1 before Finalize, so drive D holds exactly one index file
    // and the channel's row names D as its disk.
    IRecorder* recorder = engine_->CreateRecorder(cam1, schedule, 0, false);
    ASSERT_NE(recorder, nullptr);
    engine_->SetSchedule(schedule, test::FullSchedule(), {});
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    for (int64_t t = kStart; t < kStart + 3; ++t) test::PushSecond(*recorder, t);
    engine_->Finalize(false);
    ASSERT_EQ(IndexFiles(), 1u);

    // Each case returns true when the call was refused; for the two setters, refusal shows as the
    // read-back still being true, the value the next start must also find.
    const struct {
        const char* name;
        std::function<bool()> refused;
    } cases[] = {
        {"CreateRecorder of a listed channel",
         [&] { return engine_->CreateRecorder(cam1, schedule, 0, false) == nullptr; }},
        {"CreateRecorder of a new channel",
         [&] { return engine_->CreateRecorder(cam2, schedule, 0, false) == nullptr; }},
        {"GetRecorder", [&] { return engine_->GetRecorder(cam1) == nullptr; }},
        {"CreateArbRecorder", [&] { return engine_->CreateArbRecorder(cam1) == nullptr; }},
        {"GetArbRecorder", [&] { return engine_->GetArbRecorder(cam1) == nullptr; }},
        {"DeleteChannel with its data", [&] { return !engine_->DeleteChannel(cam1, true); }},
        {"DeleteChannel", [&] { return !engine_->DeleteChannel(cam1, false); }},
        {"SetUseOverwrite",
         [&] {
             engine_->SetUseOverwrite(false);
             return engine_->GetUseOverwrite();
         }},
        {"SetUseDualRecord",
         [&] {
             engine_->SetUseDualRecord(false);
             return engine_->GetUseDualRecord();
         }},
        {"SetMediaDrive", [&] { return !engine_->SetMediaDrive(d, MEDIA_DRIVE_STATUS_RELEASE); }},
        {"SetRecordDrives", [&] { return !engine_->SetRecordDrives(cam1, ""); }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.refused()) << c.name;
    // No refused call touched the disk: the index file that DeleteChannel with its data would
    // remove is still there.
    EXPECT_EQ(IndexFiles(), 1u);

    // The next start finds everything as it was at Finalize.
    engine_->Initialize();
    media_channel_s row;
    EXPECT_TRUE(engine_->GetMediaChannel(cam1, row));
    EXPECT_EQ(row.disk, "D");
    // cam2 was only offered to a refused CreateRecorder, so the restarted catalogue must not know
    // it.
    EXPECT_FALSE(engine_->GetMediaChannel(cam2, row));
    EXPECT_TRUE(engine_->GetUseOverwrite());
    EXPECT_TRUE(engine_->GetUseDualRecord());
    // SetMediaDrive with RELEASE was refused, so the drive keeps the ALLOCATE status it had when
    // Finalize ran.
    EXPECT_EQ(DriveStatus(), MEDIA_DRIVE_STATUS_ALLOCATE);
    // Once restarted, the listed channel takes a recorder again, and doing so adds no second index
    // file.
    EXPECT_NE(engine_->CreateRecorder(cam1, schedule, 0, false), nullptr);
    EXPECT_EQ(IndexFiles(), 1u);
    engine_->Finalize(false);
}

// A recorder handed out before Finalize neither records on after it with
// settings of its own nor comes back with the next start: it refuses, and
// the next CreateRecorder makes a new one from the channel's row.
TEST_F(FinalizedEngineTest, WhatWasHandedOutBeforeFinalizeRefusesAfterIt) {
    std::string cam1 = "cam1";
    std::string cam2 = "cam2";
    std::string schedule = "1";
    IRecorder* recording = engine_->CreateRecorder(cam1, schedule, 0, false);
    // One recorder is left recording and one stopped, so the test covers refusal both of further
    // frames and of a first StartRecording.
    IRecorder* stopped = engine_->CreateRecorder(cam2, schedule, 0, false);
    ASSERT_TRUE(recording && stopped);
    engine_->SetSchedule(schedule, test::FullSchedule(), {});
    recording->SetUseFrameTime(true);
    ASSERT_TRUE(recording->StartRecording());
    test::PushSecond(*recording, kStart);
    IArbRecorder* arb = engine_->CreateArbRecorder(cam1);
    ASSERT_NE(arb, nullptr);
    engine_->Finalize(false);

    video_frame_header_s frame;
    frame.profile = 1;
    frame.codec = 0x1B;
    frame.frameType = 1;
    // The frame falls one second after the frame already pushed, so outside the finalize path
    // nothing about its time would make the recorder refuse it.
    frame.time = static_cast<uint64_t>(kStart + 1);
    frame.timeMs = static_cast<uint32_t>((kStart + 1) * 1000);
    const std::vector<uint8_t> data(2000, 1);
    // Checks every handed-out object at once; it runs again after Initialize to show that a
    // restart does not bring these objects back to life.
    const auto refusesAll = [&](const char* when) {
        EXPECT_FALSE(recording->IsRecording()) << when;
        EXPECT_FALSE(recording->PushVideoFrame(frame, data.data(), 2000, 0)) << when;
        EXPECT_FALSE(recording->StartRecording()) << when;
        EXPECT_FALSE(stopped->StartRecording()) << when;
        EXPECT_FALSE(arb->Start(1)) << when;
    };
    refusesAll("after Finalize");
    engine_->Initialize();
    refusesAll("after the next Initialize");
    // Until CreateRecorder is called, the restarted registry lists no recorder and no arbitrary
    // recorder, not even the old objects.
    EXPECT_EQ(engine_->GetRecorder(cam1), nullptr);
    EXPECT_EQ(engine_->GetArbRecorder(cam1), nullptr);

    IRecorder* fresh = engine_->CreateRecorder(cam1, schedule, 0, false);
    ASSERT_NE(fresh, nullptr);
    // The restart makes a new object from the channel's row instead of handing back the finalized
    // one, and takes its schedule id from that row.
    EXPECT_NE(fresh, recording);
    EXPECT_EQ(engine_->GetRecorder(cam1), fresh);
    EXPECT_EQ(fresh->GetScheduleId(), schedule);
    fresh->SetUseFrameTime(true);
    ASSERT_TRUE(fresh->StartRecording());
    // The same frame the old recorder refused is accepted here, which shows the refusal came from
    // the finalized object and not from the frame.
    EXPECT_TRUE(fresh->PushVideoFrame(frame, data.data(), 2000, 0));
    fresh->StopRecording();
}

// Finalize(true) removes the catalogue; the recorder registry goes with it,
// so the next CreateRecorder stores the channel's row afresh, and a fresh
// engine finds it.
TEST_F(FinalizedEngineTest, CreateRecorderAfterFinalizeWithRemovalStoresItsRow) {
    std::string cam1 = "cam1";
    std::string first = "1";
    std::string second = "5";
    IRecorder* before = engine_->CreateRecorder(cam1, first, 0, false);
    ASSERT_NE(before, nullptr);
    // Finalize(true) removes the catalogue, so after Initialize no row of cam1 and its first
    // schedule is left.
    engine_->Finalize(true);
    engine_->Initialize();

    // The new arguments (schedule "5", protocol 2) must be the ones stored, proving that the row
    // is written afresh and not taken from the removed catalogue.
    IRecorder* after = engine_->CreateRecorder(cam1, second, 2, true);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    media_channel_s row;
    ASSERT_TRUE(engine_->GetMediaChannel(cam1, row));
    EXPECT_EQ(row.scheduleId, second);
    EXPECT_EQ(row.protocol, 2);
    std::string d = "D";
    // SetRecordDrives succeeds only because CreateRecorder stored a row for cam1 in the new
    // catalogue.
    EXPECT_TRUE(engine_->SetRecordDrives(cam1, d));

    engine_->Finalize(false);
    // A brand-new MediaRecorder reads only what Finalize(false) saved to disk, so the checks below
    // hold for the stored row itself.
    engine_ = std::make_unique<MediaRecorder>();
    engine_->Initialize();
    media_channel_s stored;
    ASSERT_TRUE(engine_->GetMediaChannel(cam1, stored));
    EXPECT_EQ(stored.scheduleId, second);
    EXPECT_EQ(stored.disk, "D");
}

}  // namespace
}  // namespace orvale::recorder
