/*
 * Exercises the exported MediaRecorder engine on a temporary host folder and three fake fixed
 * drives D, E and F, each a folder under one temporary directory. Each test creates recorders
 * through the engine, sets a schedule and pushes frames. It then checks what reached disk by
 * reading index, metadata and year folders directly, or checks the channel row the engine reports.
 * SetUp points the host folder at a fresh directory and installs the volumes before Initialize;
 * TearDown finalizes and destroys the engine before clearing the host folder, so every test starts
 * on its own catalogue and drives. The cases cover both profiles with metadata, channel rows and
 * recorder reuse, deletion, refused ids, schedules and retention, ARB gap filling, events after a
 * video-loss restart, and frame times outside the years a folder can name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostFolder.h"
#include "platform/Time.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/database/QzDatabase.h"
#include "recorder/storage/FolderInUseContainer.h"
#include "recorder/store/IndexFile.h"
#include "recorder/store/MetaDataFile.h"
#include "recorder/store/RecordFileInfo.h"
#include "tests/recording/RecorderFrames.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kGiB;

// The first second every test pushes; recordings run from here.
constexpr int64_t kStart = 1733824800;  // 2024-12-10 10:00:00 UTC
// Event types as a host passes them.
constexpr int32_t kVideoLossEvent = 1;
constexpr int32_t kMotionEvent = 4;
using test::FullSchedule;

// The exported engine on a host folder of its own, with fixed drives D, E
// and F on folders of the test.
class RecorderRegistryTest : public ::testing::Test {
  protected:
    // The host folder is set before the engine exists so that Initialize keeps its catalogue in
    // the test's folder; each drive letter is backed by a folder of its own under drives_.
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        for (const char letter : {'D', 'E', 'F'}) {
            fs::create_directories(Root(letter));
            volumes_->AddFixed(letter, Root(letter).string(), 500 * kGiB, 200 * kGiB);
        }
        engine_ = std::make_unique<MediaRecorder>();
        engine_->Initialize();
    }
    // Teardown runs in the reverse of SetUp's order: the engine is finalized and destroyed before
    // the host folder is cleared.
    void TearDown() override {
        engine_->Finalize(false);
        engine_.reset();
        platform::SetHostFolder("");
    }

    fs::path Root(char letter) const { return drives_.Path() / std::string(1, letter); }

    // The return of GetMediaChannel is ignored, so an unknown id yields a default row; tests that
    // must tell absence call GetMediaChannel themselves.
    media_channel_s Row(std::string id) {
        media_channel_s row;
        engine_->GetMediaChannel(id, row);
        return row;
    }

    // The defaults are schedule "1", protocol 0 and no failover, which most tests use.
    IRecorder* Create(std::string id, std::string schedule = "1", int protocol = 0,
                      bool failover = false) {
        return engine_->CreateRecorder(id, schedule, protocol, failover);
    }

    // Files of the given extension anywhere under the drives.
    std::vector<fs::path> Find(const std::string& extension) const {
        std::vector<fs::path> found;
        // The search covers all three drive folders; the results are sorted so comparisons do not
        // depend on directory order.
        for (const auto& entry : fs::recursive_directory_iterator(drives_.Path())) {
            if (entry.path().extension() == extension) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // A second of video, audio and one metadata frame on the normal profile.
    static void PushSecond(IRecorder& recorder, int64_t t, int32_t profile) {
        // The 0 and 3000 are passed to test::PushSecond as they stand; metadata is pushed only on
        // profile 1, so only the normal profile gets a metadata frame per second.
        test::PushSecond(recorder, t, profile, 0, 3000);
        if (profile == 1) test::PushMeta(recorder, t);
    }

    test::TempDir host_;
    test::TempDir drives_;
    test::InstalledFakeVolumes volumes_;
    std::unique_ptr<MediaRecorder> engine_;
};

TEST_F(RecorderRegistryTest, ARecorderWritesBothProfilesAndMetadataThroughTheEngine) {
    std::string schedule = "1";
    IRecorder* recorder = Create("cam1");
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(engine_->SetSchedule(schedule, FullSchedule(), {}));
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    // Thirty seconds on both profiles should give one index file with 30 rows per profile.
    for (int64_t t = kStart; t < kStart + 30; ++t) {
        PushSecond(*recorder, t, 1);
        PushSecond(*recorder, t, 2);
    }
    recorder->StopRecording();

    const auto indexes = Find(".kvtidx");
    ASSERT_EQ(indexes.size(), 1u);
    IndexFile index(indexes.front(), FolderInUseContainer::Create());
    for (const int profile : {kProfileNormal, kProfileLow}) {
        std::vector<std::string> names;
        ASSERT_TRUE(index.ListDataFileNames(profile, names));
        ASSERT_EQ(names.size(), 1u);
        std::vector<index_row_s> rows;
        ASSERT_TRUE(index.ReadIndexRowsByName(profile, rows, names.front()));
        ASSERT_EQ(rows.size(), 30u) << profile;
        // Row i must carry key time kStart+i; for example, row 5 holds kStart+5, so the rows are
        // in order with no gap.
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].keyTime, kStart + int64_t(i));
    }
    std::vector<dual_track_row_s> dual;
    ASSERT_TRUE(index.ReadDualTrackRows(dual));
    // A dual-track row with both high and low set marks a second recorded on both profiles: all 30
    // should be.
    EXPECT_EQ(std::count_if(dual.begin(), dual.end(), [](auto& r) { return r.high && r.low; }), 30);
    const auto metas = Find(".kvtmtd");
    ASSERT_EQ(metas.size(), 1u);
    auto meta = MetaDataFile::Create(metas.front(), FolderInUseContainer::Create());
    MetaDataFrames rows;
    // The read range is inclusive at both ends, so kStart to kStart+29 gives one metadata frame
    // for each of the 30 seconds.
    ASSERT_TRUE(meta->Read(kStart, kStart + 29, rows));
    EXPECT_EQ(rows.size(), 30u);

    // Releasing the drive the channel wrote to tells the host once.
    std::atomic<int> events{0};
    engine_->RegisterEventHandler([&](media_config_type_e) { ++events; });
    // The drive letter is the first component of the index path relative to drives_; for example
    // "D/KVTRecordData/..." gives "D".
    std::string drive = indexes.front().lexically_relative(drives_.Path()).begin()->string();
    ASSERT_TRUE(engine_->SetMediaDrive(drive, MEDIA_DRIVE_STATUS_RELEASE));
    // The loop waits up to a second for the first event, then 100 ms more, so that a second
    // notification would still be counted.
    for (int i = 0; i < 100 && events == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events.load(), 1);
    // The released letter must no longer appear in the channel's drive text.
    EXPECT_EQ(Row("cam1").disk.find(drive), std::string::npos);
}

TEST_F(RecorderRegistryTest, CreatingFollowsTheCatalogueRowAndTheAllocatedDrives) {
    std::string e = "E";
    // E is released before the channel exists, so only D and F are allocated to it and its row
    // reads "DF".
    ASSERT_TRUE(engine_->SetMediaDrive(e, MEDIA_DRIVE_STATUS_RELEASE));
    test::LogCapture log;
    IRecorder* first = Create("cam1", "7", 3, true);
    ASSERT_NE(first, nullptr);
    // A second Create with different defaults returns the same object and leaves the row as the
    // first call wrote it (schedule "7", protocol 3).
    EXPECT_EQ(Create("cam1"), first);  // the same object, nothing written
    const media_channel_s row = Row("cam1");
    EXPECT_EQ(row.disk, "DF");
    EXPECT_EQ(row.scheduleId, "7");
    EXPECT_EQ(row.protocol, 3);
    EXPECT_TRUE(row.failoverStatus);
    std::string id = "cam1";
    EXPECT_EQ(engine_->GetRecorder(id), first);

    // A row outlives its recorder: the next creation reads it back.
    engine_->DeleteRecorder(id);
    EXPECT_EQ(engine_->GetRecorder(id), nullptr);
    // After DeleteRecorder the row stays; this creation asks for schedule "9" and protocol 0, yet
    // gets "7" and 3 from the row.
    IRecorder* again = Create("cam1", "9", 0, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetScheduleId(), "7");
    EXPECT_EQ(Row("cam1").protocol, 3);

    // Write offsets go round in tens: cam1 had 0, its second recorder 1.
    for (int i = 2; i <= 10; ++i) ASSERT_NE(Create("cam" + std::to_string(i)), nullptr);
    EXPECT_EQ(log.Count("], trackId = 1, recordTime = 0"), 2u);
    EXPECT_EQ(log.Count("CH=[cam10], trackId = 1, recordTime = 0"), 1u);
}

TEST_F(RecorderRegistryTest, DeletingAChannelKeepsOrRemovesItsRecordings) {
    IRecorder* recorder = Create("cam1");
    ASSERT_NE(recorder, nullptr);
    std::string schedule = "1";
    engine_->SetSchedule(schedule, FullSchedule(), {});
    recorder->SetUseFrameTime(true);
    recorder->StartRecording();
    for (int64_t t = kStart; t < kStart + 3; ++t) PushSecond(*recorder, t, 1);
    // A bookmark is inserted so the delete below can be seen to remove it.
    media_bookmark_s bookmark;
    bookmark.guid = "cam1";
    engine_->RequestBookmark(bookmark, REQUEST_BOOKMARK_TYPE_INSERT);

    std::string id = "cam1";
    // Deleting without removing files drops the recorder, the row and the bookmarks, while the
    // index file written at the stop remains.
    EXPECT_TRUE(engine_->DeleteChannel(id, false));
    EXPECT_EQ(engine_->GetRecorder(id), nullptr);
    media_channel_s row;
    EXPECT_FALSE(engine_->GetMediaChannel(id, row));
    std::map<long long, media_bookmark_s> bookmarks;
    engine_->GetBookmark(id, bookmarks);
    EXPECT_TRUE(bookmarks.empty());
    EXPECT_EQ(Find(".kvtidx").size(), 1u);  // the recording stays, written at the stop

    // Without a channel object the folders still go from every drive.
    for (const char letter : {'D', 'E'}) {
        // These folders are made by hand on D and E, where the channel has no files of its own.
        // Deleting with removal must still clear cam1's folder on every drive, F included.
        fs::create_directories(Root(letter) / "KVTRecordData" / "cam1" / "2024");
    }
    EXPECT_TRUE(engine_->DeleteChannel(id, true));
    for (const char letter : {'D', 'E', 'F'}) {
        EXPECT_FALSE(fs::exists(Root(letter) / "KVTRecordData" / "cam1")) << letter;
    }
    std::string unknown = "nobody";
    // Deleting an id the engine never knew still returns true.
    EXPECT_TRUE(engine_->DeleteChannel(unknown, false));
}

TEST_F(RecorderRegistryTest, IdsThatWouldNameAnotherFolderAreRefused) {
    // The ids are empty, dot names, either separator, an embedded NUL, and 256 characters. Create,
    // DeleteChannel and SetRecordDrives must each refuse every one.
    const std::string ids[] = {
        "", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), std::string(256, 'x')};
    for (std::string id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Create(id), nullptr);
        EXPECT_FALSE(engine_->DeleteChannel(id, true));
        EXPECT_FALSE(engine_->SetRecordDrives(id, "D"));
    }
    // D's root must survive the ".." id being deleted with removal, and 255 characters must still
    // be accepted, so the length limit lies between 255 and 256.
    EXPECT_TRUE(fs::exists(Root('D')));
    EXPECT_NE(Create(std::string(255, 'x')), nullptr);
}

TEST_F(RecorderRegistryTest, SchedulesReachOnlyTheirRecordersAndRetentionNeedsAChannel) {
    IRecorder* one = Create("cam1", "1");
    IRecorder* two = Create("cam2", "2");
    ASSERT_TRUE(one && two);
    std::string unused = "5";
    // Setting a schedule that no recorder uses still succeeds.
    EXPECT_TRUE(engine_->SetSchedule(unused, FullSchedule(), {}));
    std::string id = "2";
    // Resetting schedule "2" moves only the recorder and row that used it to "0"; cam1 keeps "1".
    EXPECT_TRUE(engine_->ResetSchedule(id));
    EXPECT_EQ(two->GetScheduleId(), "0");
    EXPECT_EQ(Row("cam2").scheduleId, "0");
    EXPECT_EQ(one->GetScheduleId(), "1");

    std::string nobody = "nobody";
    // A channel the engine does not know has a retention of 0.
    EXPECT_EQ(engine_->GetExpectedRetention(nobody), 0u);
    // Three drives of 500 GiB, 2 GiB of each kept free; the two idle
    // recorders on each drive count 86 bytes a second each.
    std::string cam1 = "cam1";
    // Worked through: (536870912000 - 2147483648) / 172 = 3108857141 seconds per drive. Three
    // drives give 9326571423 seconds, which divided by 3600 is 2590714; minus 1 leaves 2590713.
    // The per-drive value is floored before it is multiplied by three.
    const uint64_t perDrive = (500 * kGiB - (2ULL << 30)) / (2ULL * 86);
    EXPECT_EQ(engine_->GetExpectedRetention(cam1), 3 * perDrive / 3600 - 1);
}

TEST_F(RecorderRegistryTest, AnArbRecorderFillsTheGapAndFinalizeMergesIt) {
    std::string id = "cam1";
    test::LogCapture log;
    // Before any channel exists, the ARB create fails and logs the missing channel exactly once.
    EXPECT_EQ(engine_->CreateArbRecorder(id), nullptr);
    EXPECT_EQ(log.Count("CH[cam1] Not found channel object."), 1u);

    IRecorder* recorder = Create(id);
    ASSERT_NE(recorder, nullptr);
    std::string schedule = "1";
    engine_->SetSchedule(schedule, FullSchedule(), {});
    recorder->SetUseFrameTime(true);
    recorder->StartRecording();
    for (int64_t t = kStart; t < kStart + 30; ++t) {
        // Seconds 10 to 19 are skipped, leaving a ten-second gap in the normal recording.
        if (t < kStart + 10 || t >= kStart + 20) test::PushSecond(*recorder, t, 1);
    }
    recorder->StopRecording();

    IArbRecorder* arb = engine_->CreateArbRecorder(id);
    ASSERT_NE(arb, nullptr);
    // A repeated create, and GetArbRecorder, both return the first ARB object.
    EXPECT_EQ(engine_->CreateArbRecorder(id), arb);
    EXPECT_EQ(engine_->GetArbRecorder(id), arb);
    ASSERT_TRUE(arb->Start(engine_->GetTrackId()));
    // The ARB seconds cover all 30, the gap included.
    test::PushArbSeconds(*arb, kStart, kStart + 29);
    engine_->Finalize(false);  // stops the ARB recorder: its index is merged

    // After the merge no .kvtarb file remains, and the single index holds non-zero key times for
    // every second from kStart to kStart+29; rows with key time 0 are left out of the comparison.
    EXPECT_TRUE(Find(".kvtarb").empty());
    const auto indexes = Find(".kvtidx");
    ASSERT_EQ(indexes.size(), 1u);
    IndexFile index(indexes.front(), FolderInUseContainer::Create());
    std::vector<index_row_s> rows;
    ASSERT_TRUE(index.ReadAllIndexRows(rows));
    std::vector<int64_t> keyTimes;
    for (const auto& row : rows) {
        if (row.keyTime != 0) keyTimes.push_back(row.keyTime);
    }
    std::sort(keyTimes.begin(), keyTimes.end());
    std::vector<int64_t> all;
    for (int64_t t = kStart; t < kStart + 30; ++t) all.push_back(t);
    EXPECT_EQ(keyTimes, all);

    // The engine is initialized again after Finalize so that DeleteChannel runs on a live engine,
    // which must also drop the ARB recorder.
    engine_->Initialize();
    EXPECT_TRUE(engine_->DeleteChannel(id, false));
    EXPECT_EQ(engine_->GetArbRecorder(id), nullptr);
}

// A host may keep the pointer of an ARB recorder it deleted: the recorder
// was stopped by the delete and refuses to start again; a create makes a
// new one.
TEST_F(RecorderRegistryTest, ADeletedArbRecorderRefusesToStart) {
    std::string id = "cam1";
    ASSERT_NE(Create(id), nullptr);
    IArbRecorder* deleted = engine_->CreateArbRecorder(id);
    ASSERT_NE(deleted, nullptr);
    ASSERT_TRUE(deleted->Start(engine_->GetTrackId()));
    engine_->DeleteArbRecorder(id);
    EXPECT_EQ(engine_->GetArbRecorder(id), nullptr);
    // The delete itself stopped the recorder, and a start on the kept pointer is refused.
    EXPECT_FALSE(deleted->IsStarted());
    EXPECT_FALSE(deleted->Start(engine_->GetTrackId()));

    IArbRecorder* fresh = engine_->CreateArbRecorder(id);
    ASSERT_NE(fresh, nullptr);
    // The new create must be a distinct object, which starts normally.
    EXPECT_NE(fresh, deleted);
    EXPECT_TRUE(fresh->Start(engine_->GetTrackId()));
    fresh->Stop(false);
}

// Until the first frame after a video-loss restart there is no recording
// second: an event is judged by the current time, so a motion event is not
// refused because 1 January 1970 lies outside the schedule.
TEST_F(RecorderRegistryTest, AnEventRightAfterAVideoLossRestartIsJudgedByTheCurrentTime) {
    // minuteOf gives the minute of the week from weekday, hour and minute; for example weekday 4
    // at 10:00 gives 4*1440+600 = 6360.
    const auto minuteOf = [](const std::tm& t) {
        return t.tm_wday * 1440 + t.tm_hour * 60 + t.tm_min;
    };
    // The epoch's minute of the week is left out of the schedule. The test needs kStart to fall
    // outside it, and skips when the current time falls inside it, since the motion event would
    // then be refused correctly.
    const int epoch = minuteOf(platform::LocalTime(0));
    ASSERT_NE(minuteOf(platform::LocalTime(kStart)), epoch);
    if (minuteOf(platform::LocalTime(std::time(nullptr))) == epoch) {
        GTEST_SKIP() << "the clock stands in the weekday and minute of 1970-01-01 00:00";
    }
    // Motion only, every minute of the week but that of the epoch.
    media_schedule_s schedule{};
    for (int row = 0; row < 7; ++row) {
        for (int minute = 0; minute < 1440; ++minute) {
            if (row * 1440 + minute != epoch) schedule.table[row * 8640 + minute * 6] = 1;
        }
    }
    IRecorder* recorder = Create("cam1");
    ASSERT_NE(recorder, nullptr);
    std::string id = "1";
    engine_->SetSchedule(id, schedule, {});
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    // The video-loss notification returns 0 and the recorder keeps recording, with no recording
    // second yet.
    EXPECT_EQ(recorder->NotifyEvent(kVideoLossEvent, 0, false), 0);
    ASSERT_TRUE(recorder->IsRecording());
    // The log is captured from here on, so only a refusal of the motion event would be counted.
    test::LogCapture log;
    EXPECT_EQ(recorder->NotifyEvent(kMotionEvent, 0, false), 0);
    for (int64_t t = kStart; t < kStart + 10; ++t) test::PushSecond(*recorder, t);
    recorder->StopRecording();

    // The string is matched exactly as the engine logs it.
    EXPECT_EQ(log.Count("Dosen't be in a recording time"), 0u);
    const auto indexes = Find(".kvtidx");
    ASSERT_EQ(indexes.size(), 1u);  // the motion seconds were recorded
    IndexFile index(indexes.front(), FolderInUseContainer::Create());
    std::vector<index_row_s> rows;
    ASSERT_TRUE(index.ReadAllIndexRows(rows));
    // Ten rows with a key time means every pushed second was recorded.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.keyTime != 0; }), 10);
}

// Frame times that no hour folder or hour file name can express are refused
// as invalid frames with an error line, and nothing is made of them.
TEST_F(RecorderRegistryTest, FrameTimesBeyondTheNameableYearsAreRefused) {
    IRecorder* recorder = Create("cam1");
    ASSERT_NE(recorder, nullptr);
    std::string id = "1";
    engine_->SetSchedule(id, FullSchedule(), {});
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    test::LogCapture log;
    struct Case {
        const char* name;
        uint64_t time;
        bool accepted;
    };
    // The cases sit on both sides of the boundary: 253402300799 is accepted and one second later
    // is refused. The largest signed value and a value that is negative as signed are refused too.
    const Case cases[] = {
        {"largest signed time", 0x7FFFFFFFFFFFFFFFULL, false},
        {"a negative time", 0xFFFFFFFFFFFFFF00ULL, false},
        {"year 10000", 253402300800ULL, false},
        {"last second of year 9999", 253402300799ULL, true},
        {"a second of 2024", static_cast<uint64_t>(kStart), true},
    };
    std::vector<uint8_t> data(1000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log.Count("Invalid Arguments frameTime");
        video_frame_header_s video;
        video.profile = 1;
        video.codec = 0x1B;
        video.frameType = 1;
        video.time = c.time;
        EXPECT_EQ(recorder->PushVideoFrame(video, data.data(), 1000, 0), c.accepted);
        meta_frame_header_s meta;
        meta.profile = 1;
        meta.time = static_cast<int64_t>(c.time);
        const std::string xml = test::kMetaXml;
        // The negative-as-signed case makes meta.time -256, so no metadata is pushed for it and
        // only one error line is expected. The other refused cases log two lines, one for video
        // and one for metadata.
        if (meta.time > 0) {
            EXPECT_EQ(recorder->PushMetaFrame(meta, xml.data(), static_cast<uint32_t>(xml.size())),
                      c.accepted);
        }
        EXPECT_EQ(log.Count("Invalid Arguments frameTime"),
                  before + (c.accepted ? 0 : (meta.time > 0 ? 2 : 1)));
    }
    recorder->StopRecording();
    std::vector<std::string> years;
    // Only the two accepted cases leave year folders; the refused times create none.
    for (const auto& entry : fs::directory_iterator(Root('D') / "KVTRecordData" / "cam1")) {
        years.push_back(entry.path().filename().string());
    }
    std::sort(years.begin(), years.end());
    EXPECT_EQ(years, (std::vector<std::string>{"2024", "9999"}));
}

}  // namespace
}  // namespace orvale::recorder
