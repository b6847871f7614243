// The exported engine after Finalize: a later Finalize(true) still removes
// the catalogue, and the calls that need the closed catalogue are refused
// without changing anything that the next start would contradict.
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
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        fs::create_directories(drive_);
        volumes_->AddFixed('D', drive_.string(), 500 * test::kGiB, 200 * test::kGiB);
        engine_ = std::make_unique<MediaRecorder>();
        engine_->Initialize();
    }
    void TearDown() override {
        engine_.reset();
        platform::SetHostFolder("");
    }

    size_t IndexFiles() const {
        size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(drives_.Path())) {
            if (entry.path().extension() == ".kvtidx") ++count;
        }
        return count;
    }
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
    fs::path drive_ = drives_.Path() / "D";
    test::InstalledFakeVolumes volumes_;
    std::unique_ptr<MediaRecorder> engine_;
};

TEST_F(FinalizedEngineTest, FinalizeWithRemovalAfterFinalizeRemovesTheCatalogue) {
    const fs::path db = host_.Path() / "DB";
    engine_->Finalize(false);
    ASSERT_TRUE(fs::exists(db / "orvale.kvtdb"));
    engine_->Finalize(true);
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
    IRecorder* recorder = engine_->CreateRecorder(cam1, schedule, 0, false);
    ASSERT_NE(recorder, nullptr);
    engine_->SetSchedule(schedule, test::FullSchedule(), {});
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    for (int64_t t = kStart; t < kStart + 3; ++t) test::PushSecond(*recorder, t);
    engine_->Finalize(false);
    ASSERT_EQ(IndexFiles(), 1u);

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
    EXPECT_EQ(IndexFiles(), 1u);

    // The next start finds everything as it was at Finalize.
    engine_->Initialize();
    media_channel_s row;
    EXPECT_TRUE(engine_->GetMediaChannel(cam1, row));
    EXPECT_EQ(row.disk, "D");
    EXPECT_FALSE(engine_->GetMediaChannel(cam2, row));
    EXPECT_TRUE(engine_->GetUseOverwrite());
    EXPECT_TRUE(engine_->GetUseDualRecord());
    EXPECT_EQ(DriveStatus(), MEDIA_DRIVE_STATUS_ALLOCATE);
    EXPECT_NE(engine_->CreateRecorder(cam1, schedule, 0, false), nullptr);
    EXPECT_EQ(IndexFiles(), 1u);
    engine_->Finalize(false);
}

}  // namespace
}  // namespace orvale::recorder
