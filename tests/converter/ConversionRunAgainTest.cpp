// A date converted again through the real engine, after a whole first run,
// after a run cancelled half-way, and after a run killed (SIGKILL) half-way
// in a process of its own: the second run succeeds, and every second of the
// date plays back once, byte for byte, with one metadata row. Also: a folder
// dense with metadata loses none of it; two runs at once in processes of
// their own, and a run into hours another process holds, leave no damaged
// hour file and each second stored once, and a run that could not convert
// says so and can be run again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <boost/process.hpp>

#include "converter/ConversionWorker.h"
#include "platform/HostFolder.h"
#include "recorder/api/MediaRecorder.h"
#include "tests/core/ChildRecording.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/HourDatabase.h"
#include "tests/support/TempDir.h"
#include "tools/oldformat/OldFormatWriter.h"

namespace orvale::converter {
namespace {

namespace fs = std::filesystem;
using oldformat::SyntheticPayload;
using oldformat::test_meta_s;
using oldformat::test_second_s;

constexpr uint32_t kStart = 1710496800;  // 2024-03-15 10:00:00 UTC
constexpr int kSeconds = 120;            // two files of a minute each
constexpr int kVideoPerSecond = 10;
constexpr auto kPatience = std::chrono::seconds(60);

struct frame_s {
    int64_t time = 0;
    std::string payload;
    bool operator==(const frame_s&) const = default;
};

std::string Xml(int second, int object = 1) {
    return "<MetadataStream><VideoAnalytics><Frame><Object ObjectId=\"" + std::to_string(object) +
           "\"><Appearance><Shape><BoundingBox left=\"-0.5\" top=\"0.5\" right=\"0." +
           std::to_string(second % 10) +
           "\" bottom=\"-0.5\"/></Shape></Appearance></Object></Frame></VideoAnalytics>"
           "</MetadataStream>";
}

int64_t CountRows(const fs::path& database, const std::string& sql) {
    return test::CountHourRows(database.string(), sql);
}

enum class FirstRun { kWhole, kCancelled, kKilled };

class ConversionRunAgainTest : public ::testing::TestWithParam<FirstRun> {
  protected:
    void SetUp() override {
        platform::SetHostFolder(host_.Str());
        volumes_->AddFixed('D', drive_.Str(), 500 * test::kGiB, 200 * test::kGiB);
    }
    void TearDown() override {
        platform::SetHostFolder("");
        ::unsetenv("CONVERSION_CHILD_DRIVE_E");
    }

    fs::path DateFolder() const { return drive_.Path() / "ZERoza" / "cam1" / "20240315"; }
    fs::path Track() const {
        return drive_.Path() / "KVTRecordData" / "cam1" / "2024" / "03" / "15" / "10" / "0001";
    }
    fs::path IndexPath() const { return Track() / "20240315100000.kvtidx"; }
    fs::path MetaPath() const { return Track() / "20240315100000.kvtmtd"; }

    // Two video files of a minute each (a key frame a second) and one
    // metadata file of both minutes, a record a second. With `emptyFrame`,
    // one frame of the second minute has no payload (a recorder refuses it).
    void WriteOldTree(bool emptyFrame = false) {
        fs::create_directories(DateFolder());
        uint32_t seed = 1;
        for (int minute = 0; minute < kSeconds / 60; ++minute) {
            std::vector<test_second_s> seconds;
            for (int s = 0; s < 60; ++s) {
                const uint32_t time = kStart + 60 * minute + s;
                test_second_s second{minute, s, 0x10, {}};
                for (int v = 0; v < kVideoPerSecond; ++v, ++seed) {
                    const bool key = v == 0;
                    const bool empty = emptyFrame && minute == 1 && s == 30 && v == 5;
                    std::string payload =
                        empty ? std::string()
                              : SyntheticPayload(key ? 12000 : 3000 + seed % 500, seed);
                    if (!empty) expected_.push_back({time, payload});
                    second.frames.push_back({false, 1, time, uint32_t(v * 100), 1280, 720, 0,
                                             static_cast<uint16_t>(key ? 1 : 2),
                                             std::move(payload)});
                }
                seconds.push_back(std::move(second));
            }
            const std::string name =
                "0001_2024031510" + std::string(minute == 0 ? "00" : "01") + "00.nmd";
            oldformat::OldMediaWriter({seconds}, kStart + 60 * minute).Save(DateFolder() / name);
        }
        std::vector<test_meta_s> metas;
        metas.reserve(kSeconds);
        for (int s = 0; s < kSeconds; ++s) metas.push_back({kStart + s, 0, 1, Xml(s), 0});
        oldformat::OldMetaWriter(metas).Save(DateFolder() / "0001_20240315100000.nmt");
    }

    // One run in this process; with `cancelAtPause`, the run is cancelled at
    // that pause (one comes after every MiB of video).
    conversion_result_s Convert(bool deleteFiles, int cancelAtPause = 0) {
        recorder::MediaRecorder engine;
        engine.Initialize();
        MediaRecorderEngine adapter(engine);
        ConversionWorker worker(adapter, [this](const std::string& line) { log_.push_back(line); });
        int pauses = 0;
        worker.SetSleeper([&](std::chrono::milliseconds) {
            if (++pauses == cancelAtPause) worker.Cancel();
        });
        conversion_plan_s plan;
        std::error_code error;
        plan.folders = ListDateFolders('D', drive_.Path(), error);
        plan.deleteFiles = deleteFiles;
        plan.delayTimeMs = cancelAtPause > 0 ? 1 : 0;
        const conversion_result_s result = worker.Run(plan);
        engine.Finalize(false);
        return result;
    }

    // A run in a process of its own, slowed down, killed once the first
    // minute and the metadata are stored and the second minute is under way.
    // The run holds its hour files, so it tells what it stored itself.
    void ConvertAndKillHalfWay() {
        namespace bp = boost::process;
        bp::ipstream progress;
        bp::child child(ORVALE_CONVERSION_CHILD, drive_.Str(), host_.Str(), "300",
                        IndexPath().string(), MetaPath().string(), bp::std_out > progress,
                        bp::std_err > bp::null);
        long long video = 0;
        long long metadata = 0;
        std::string line;
        while (std::getline(progress, line) &&
               // The last second of metadata is stored at the stop.
               (video < 70 || metadata < kSeconds - 1)) {
            std::sscanf(line.c_str(), "stored %lld %lld", &video, &metadata);
        }
        ASSERT_TRUE(child.running()) << "the run ended before it could be killed half-way";
        child.terminate();  // SIGKILL
        child.wait();
        EXPECT_LT(CountRows(IndexPath(), "SELECT count(*) FROM T_INDEX"), kSeconds);
    }

    // Plays the date back as a backup (every frame, as fast as it is read).
    void PlayBack(std::vector<frame_s>& videos) {
        recorder::MediaRecorder engine;
        engine.Initialize();
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        auto data = [&](recorder::playback_media_header_s* header, long size,
                        unsigned char* bytes) {
            std::lock_guard lock(mutex);
            if (header->kind == 1 && size == 0) {
                done = true;
                ended.notify_all();
            } else if (header->kind == 1) {
                videos.push_back({header->video.time, std::string(reinterpret_cast<char*>(bytes),
                                                                  static_cast<size_t>(size))});
            }
            return 0L;
        };
        std::string channel = "cam1";
        engine.OpenMedia(1, kStart, kStart + kSeconds - 1, 1, 1, channel, false, true, 4, "", data,
                         [](unsigned, unsigned) {});
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(ended.wait_for(lock, kPatience, [&] { return done; }))
                << "the backup did not end";
        }
        engine.DeletePlaybackMedia(1);
        engine.Finalize(false);
    }

    // Every frame of the date plays back once, byte for byte.
    void ExpectEveryFrameOnce() {
        std::vector<frame_s> videos;
        PlayBack(videos);
        ASSERT_EQ(videos.size(), expected_.size());
        for (size_t i = 0; i < videos.size(); ++i) {
            ASSERT_EQ(videos[i].time, expected_[i].time) << i;
            ASSERT_TRUE(videos[i].payload == expected_[i].payload) << "frame " << i;
        }
    }

    // Every frame of the date plays back once, byte for byte, and the hour
    // holds one index row and one metadata row of each second.
    void ExpectEverySecondStoredOnce() {
        ExpectEveryFrameOnce();
        EXPECT_EQ(CountRows(IndexPath(), "SELECT count(*) FROM T_INDEX"), kSeconds);
        EXPECT_EQ(CountRows(IndexPath(), "SELECT count(DISTINCT UTC) FROM T_INDEX"), kSeconds);
        EXPECT_EQ(CountRows(MetaPath(), "SELECT count(*) FROM T_METADATA"), kSeconds);
    }

    // Waits until the run in a child has stored some video.
    static void WaitUntilStoring(boost::process::ipstream& progress) {
        long long video = 0;
        long long metadata = 0;
        std::string line;
        while (video == 0 && std::getline(progress, line)) {
            std::sscanf(line.c_str(), "stored %lld %lld", &video, &metadata);
        }
        ASSERT_GT(video, 0) << "the run ended before it stored any video";
    }

    // Every data file of the hour holds seconds its index names: a run
    // again leaves no file behind whose seconds all went to a newer one, nor
    // one a killed run made.
    void ExpectEveryDataFileNamed() {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(Track())) {
            const fs::path& path = entry.path();
            if (path.extension() != ".kvthdt" && path.extension() != ".kvtldt") continue;
            ++files;
            const std::string table = path.extension() == ".kvthdt" ? "T_INDEX" : "T_LOWINDEX";
            EXPECT_GT(CountRows(IndexPath(), "SELECT count(*) FROM " + table + " WHERE NAME = '" +
                                                 path.filename().string() + "'"),
                      0)
                << path;
        }
        EXPECT_GT(files, 0);
    }

    // Every hour index and metadata file on the drive passes SQLite's check.
    void ExpectSoundHourFiles() {
        int files = 0;
        for (const auto& entry :
             fs::recursive_directory_iterator(drive_.Path() / "KVTRecordData")) {
            const fs::path& path = entry.path();
            if (path.extension() != ".kvtidx" && path.extension() != ".kvtmtd") continue;
            ++files;
            SQLite::Database db = test::HourDatabase(path.string());
            EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok") << path;
        }
        EXPECT_EQ(files, 2);
    }

    // A conversion run in a process of its own, with its own host folder:
    // what two programs share here is the drive's hours alone.
    boost::process::child ConvertInChild(const test::TempDir& host, const char* pauseMs,
                                         boost::process::ipstream& progress,
                                         bool deleteFiles = false) {
        namespace bp = boost::process;
        return bp::child(ORVALE_CONVERSION_CHILD, drive_.Str(), host.Str(), pauseMs,
                         IndexPath().string(), MetaPath().string(), deleteFiles ? "delete" : "keep",
                         bp::std_out > progress, bp::std_err > bp::null);
    }

    // A host's live recording of cam1, seconds [first, last], five frames a
    // second of its own bytes; they take the place of the old frames of
    // those seconds in what is expected to play.
    void RecordLive(uint32_t first, uint32_t last, uint32_t gapFirst = 0, uint32_t gapLast = 0) {
        recorder::MediaRecorder engine;
        engine.Initialize();
        recorder::IRecorder* live = test::child::CreateAlwaysRecorder(engine, "cam1");
        ASSERT_NE(live, nullptr);
        live->SetUseFrameTime(true);
        live->StartRecording();
        std::vector<frame_s> frames;
        for (uint32_t t = first; t <= last; ++t) {
            if (t >= gapFirst && t <= gapLast) continue;
            for (uint32_t v = 0; v < 5; ++v) {
                std::string payload = SyntheticPayload(v == 0 ? 9000 : 2500, 900000 + t * 5 + v);
                recorder::video_frame_header_s video;
                video.profile = 1;
                video.codec = 0x1;
                video.frameType = v == 0 ? 1 : 2;
                video.time = t;
                video.timeMs = t * 1000 + v * 200;
                ASSERT_TRUE(live->PushVideoFrame(video,
                                                 reinterpret_cast<unsigned char*>(payload.data()),
                                                 static_cast<uint32_t>(payload.size()), 0));
                if (t < kStart + kSeconds) frames.push_back({t, std::move(payload)});
            }
            live->WaitWriteBufferCount(1, 2000);
        }
        live->StopRecording();
        engine.Finalize(false);
        std::erase_if(expected_, [&](const frame_s& frame) {
            return frame.time >= first && frame.time <= last &&
                   !(frame.time >= gapFirst && frame.time <= gapLast);
        });
        expected_.insert(expected_.end(), frames.begin(), frames.end());
        std::stable_sort(expected_.begin(), expected_.end(),
                         [](const frame_s& a, const frame_s& b) { return a.time < b.time; });
    }

    size_t LogLines(const std::string& text) const {
        return static_cast<size_t>(std::count_if(
            log_.begin(), log_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    test::TempDir host_;
    test::TempDir drive_;
    test::InstalledFakeVolumes volumes_;
    std::vector<frame_s> expected_;
    std::vector<std::string> log_;
};

TEST_P(ConversionRunAgainTest, EverySecondOfTheDateIsStoredOnceAndTheOldFilesGo) {
    WriteOldTree();
    switch (GetParam()) {
        case FirstRun::kWhole: {
            const conversion_result_s first = Convert(false);
            EXPECT_EQ(first.failedFiles + first.failedFolders + first.keptFiles, 0u);
            break;
        }
        case FirstRun::kCancelled: {
            // Noticed after the first file: its minute is stored, the rest not.
            const conversion_result_s first = Convert(false, 1);
            ASSERT_TRUE(first.cancelled);
            EXPECT_EQ(first.failedFolders, 0u) << "a cancel is no recording error";
            break;
        }
        case FirstRun::kKilled:
            ConvertAndKillHalfWay();
            if (HasFatalFailure()) return;
            break;
    }
    ASSERT_GT(CountRows(IndexPath(), "SELECT count(*) FROM T_INDEX"), 0)
        << "the first run stored nothing";

    // The recorder's errors (no space, no file, a failed write) fail the
    // folder, and only a folder without any keeps no old file.
    const conversion_result_s second = Convert(true);
    EXPECT_EQ(second.files, 3u);
    EXPECT_EQ(second.failedFiles, 0u);
    EXPECT_EQ(second.failedFolders, 0u);
    EXPECT_EQ(second.keptFiles, 0u);
    EXPECT_EQ(second.refusedFrames, 0u);
    EXPECT_FALSE(second.cancelled);
    EXPECT_FALSE(fs::exists(DateFolder())) << "the old files were kept";

    EXPECT_EQ(CountRows(MetaPath(), "SELECT count(*) FROM T_METADATA"), kSeconds);
    EXPECT_EQ(CountRows(MetaPath(), "SELECT count(DISTINCT UTC) FROM T_METADATA"), kSeconds);

    ExpectEveryFrameOnce();
    ExpectEveryDataFileNamed();
    SQLite::Database meta = test::HourDatabase(MetaPath().string());
    SQLite::Statement rows(meta, "SELECT UTC, CONTENT FROM T_METADATA ORDER BY UTC");
    for (int s = 0; s < kSeconds; ++s) {
        ASSERT_TRUE(rows.executeStep()) << s;
        EXPECT_EQ(rows.getColumn(0).getInt64(), kStart + s);
        EXPECT_EQ(rows.getColumn(1).getString(), Xml(s));
    }
}

// An old recording converted into the hour where a host recorded live: the
// whole live span inside the old one, and an old recording that ends inside
// the live one. Every live second stays and plays once, with its own frames;
// every old second beside it plays once; the old seconds that coincide are
// counted and named, and the files holding them are kept.
struct live_case_s {
    const char* name;
    uint32_t first;  // of the live seconds, from kStart
    uint32_t last;
    uint32_t coinciding;
    bool firstMinuteKept;
    bool secondMinuteKept;
};

TEST_F(ConversionRunAgainTest, LiveSecondsStayAndOldOnesBesideThemPlayOnce) {
    const live_case_s cases[] = {
        {"live inside the old span", 20, 50, 31, true, false},
        {"old ends inside the live span", 100, 130, 20, false, true},
    };
    for (const live_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_.Path() / "KVTRecordData");
        expected_.clear();
        log_.clear();
        WriteOldTree();
        RecordLive(kStart + c.first, kStart + c.last);
        if (HasFatalFailure()) return;

        const conversion_result_s result = Convert(true);
        EXPECT_EQ(result.failedFiles + result.failedFolders, 0u);
        EXPECT_EQ(result.keptFiles, 2u) << "the metadata file and the minute of the live seconds";
        EXPECT_EQ(fs::exists(DateFolder() / "0001_20240315100000.nmd"), c.firstMinuteKept);
        EXPECT_EQ(fs::exists(DateFolder() / "0001_20240315100100.nmd"), c.secondMinuteKept);
        EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100000.nmt"));
        const std::string from = "not converted: " + std::to_string(c.coinciding) + " from 10:0" +
                                 std::to_string(c.first / 60) + ":" +
                                 (c.first % 60 < 10 ? "0" : "") + std::to_string(c.first % 60) +
                                 " UTC, file kept: ";
        EXPECT_EQ(LogLines(from), 2u) << "the media file and the metadata file";

        ExpectEveryFrameOnce();
        // The metadata of the live seconds is not the old recording's.
        const uint32_t liveInRange = std::min(c.last, uint32_t{kSeconds - 1}) - c.first + 1;
        EXPECT_EQ(CountRows(MetaPath(), "SELECT count(*) FROM T_METADATA"),
                  kSeconds - static_cast<int64_t>(liveInRange));
        if (HasFailure()) return;
    }
}

// Converted again after that, the kept files find the same seconds held:
// nothing changes, and nothing is counted converted that was not.
// A live data file plays on in its own order, so the old seconds of a gap
// inside it are left to it as well (their file kept): nothing plays twice
// or out of its place.
TEST_F(ConversionRunAgainTest, OldSecondsInAGapOfALiveFileAreLeftOut) {
    WriteOldTree();
    RecordLive(kStart + 10, kStart + 40, kStart + 20, kStart + 29);
    if (HasFatalFailure()) return;
    const conversion_result_s result = Convert(true);
    EXPECT_EQ(result.failedFiles + result.failedFolders, 0u);
    EXPECT_EQ(LogLines("not converted: 31 from 10:00:10 UTC, file kept: "), 2u);
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100000.nmd"));
    std::erase_if(expected_, [](const frame_s& frame) {
        return frame.time >= kStart + 20 && frame.time <= kStart + 29;
    });
    ExpectEveryFrameOnce();
}

TEST_F(ConversionRunAgainTest, ARunAgainBesideLiveSecondsChangesNothing) {
    WriteOldTree();
    RecordLive(kStart + 20, kStart + 50);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Convert(true).keptFiles, 2u);
    log_.clear();
    const conversion_result_s again = Convert(true);
    EXPECT_EQ(again.keptFiles, 2u);
    EXPECT_EQ(again.recordedSeconds, 62u) << "31 seconds of video and 31 of metadata";
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100000.nmd"));
    ExpectEveryFrameOnce();
}

INSTANTIATE_TEST_SUITE_P(FirstRuns, ConversionRunAgainTest,
                         ::testing::Values(FirstRun::kWhole, FirstRun::kCancelled,
                                           FirstRun::kKilled),
                         [](const ::testing::TestParamInfo<FirstRun>& info) {
                             switch (info.param) {
                                 case FirstRun::kWhole:
                                     return std::string("AfterAWholeRun");
                                 case FirstRun::kCancelled:
                                     return std::string("AfterARunCancelledHalfWay");
                                 case FirstRun::kKilled:
                                     return std::string("AfterARunKilledHalfWay");
                             }
                             return std::string();
                         });

// A run again that is cancelled half-way stores its first minute anew; the
// second minute, not converted again, still plays from the first run's file.
TEST_F(ConversionRunAgainTest, SecondsNotConvertedAgainStayPlayable) {
    WriteOldTree();
    const conversion_result_s first = Convert(false);
    ASSERT_EQ(first.failedFiles + first.failedFolders + first.keptFiles, 0u);
    const conversion_result_s again = Convert(false, 1);
    ASSERT_TRUE(again.cancelled);
    EXPECT_EQ(again.failedFolders, 0u);
    EXPECT_EQ(CountRows(IndexPath(), "SELECT count(DISTINCT NAME) FROM T_INDEX"), 2);

    ExpectEveryFrameOnce();
    EXPECT_EQ(CountRows(MetaPath(), "SELECT count(*) FROM T_METADATA"), kSeconds);
}

// A frame the recorder refused is not stored: its file is kept, the files
// stored whole go.
TEST_F(ConversionRunAgainTest, AFileWithARefusedFrameIsKept) {
    WriteOldTree(true);
    const conversion_result_s result = Convert(true);
    EXPECT_EQ(result.refusedFrames, 1u);
    EXPECT_EQ(result.keptFiles, 1u);
    EXPECT_EQ(result.failedFiles + result.failedFolders, 0u);
    EXPECT_FALSE(fs::exists(DateFolder() / "0001_20240315100000.nmd"));
    EXPECT_FALSE(fs::exists(DateFolder() / "0001_20240315100000.nmt"));
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100100.nmd"));
}

// Metadata that cannot be stored (no metadata file can be had in the hour)
// fails the folder and keeps its files; the converter, waiting for the
// recorder's metadata queue, is not held by what is left in it.
TEST_F(ConversionRunAgainTest, AFolderWhoseMetadataCannotBeStoredEndsAndKeepsItsFiles) {
    WriteOldTree();
    fs::create_directories(MetaPath());
    const auto start = std::chrono::steady_clock::now();
    const conversion_result_s result = Convert(true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
    EXPECT_EQ(result.failedFolders, 1u);
    EXPECT_EQ(result.keptFiles, 3u);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100000.nmt"));
}

// The recorder drops a metadata second that finds its queue full rather
// than hold the caller; the converter waits for it instead, so nothing of a
// folder that pushes metadata much faster than it is stored is lost.
TEST_F(ConversionRunAgainTest, AFolderDenseWithMetadataLosesNone) {
    constexpr int kMetaSeconds = 900;
    fs::create_directories(DateFolder());
    std::vector<test_meta_s> metas;
    for (int s = 0; s < kMetaSeconds; ++s) {
        for (int object = 1; object <= 3; ++object) {
            metas.push_back({kStart + s, uint32_t(object * 100), 1, Xml(s, object), 0});
        }
    }
    oldformat::OldMetaWriter(metas).Save(DateFolder() / "0001_20240315100000.nmt");

    const conversion_result_s result = Convert(true);
    EXPECT_EQ(result.metaFrames, metas.size());
    EXPECT_EQ(result.failedFiles + result.failedFolders + result.keptFiles, 0u);
    EXPECT_EQ(CountRows(MetaPath(), "SELECT count(*) FROM T_METADATA"),
              static_cast<int64_t>(metas.size()));
    EXPECT_EQ(CountRows(MetaPath(), "SELECT count(DISTINCT UTC) FROM T_METADATA"), kMetaSeconds);
}

// Two converters of one tree at once, each a process of its own: the one
// that takes an hour first holds it, the other is refused it and stores none
// of it. No hour file is damaged; a run that says it converted the date
// stored every frame of it once; one that could not says so, and a run after
// it converts the date.
TEST_F(ConversionRunAgainTest, TwoRunsAtOnceLeaveSoundHoursAndSayWhetherTheyConverted) {
    WriteOldTree();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(drive_.Path() / "KVTRecordData");
        test::TempDir hostA;
        test::TempDir hostB;
        boost::process::ipstream progressA;
        boost::process::ipstream progressB;
        auto a = ConvertInChild(hostA, "0", progressA);
        auto b = ConvertInChild(hostB, "0", progressB);
        for (std::string line; std::getline(progressA, line);) {
        }
        for (std::string line; std::getline(progressB, line);) {
        }
        a.wait();
        b.wait();
        ExpectSoundHourFiles();
        // A run refused the hour stores none of it, so what the one that
        // converted the date stored is all the hour holds of it.
        if (a.exit_code() == 0 || b.exit_code() == 0) ExpectEverySecondStoredOnce();
        if (a.exit_code() != 0 || b.exit_code() != 0) {
            const conversion_result_s again = Convert(false);
            EXPECT_EQ(again.failedFiles + again.failedFolders + again.keptFiles, 0u);
            ExpectSoundHourFiles();
            ExpectEverySecondStoredOnce();
        }
        if (HasFailure()) return;
    }
}

// A run into an hour that another process holds, and lets go soon after:
// the run stores none of the hour (none of it beside the holder's seconds
// once the hour is free), says it could not convert the date and keeps its
// files; a run after the holder let go converts the date.
TEST_F(ConversionRunAgainTest, ARunRefusedAnHourStoresNoneOfItAndARunAfterConvertsIt) {
    WriteOldTree();
    test::TempDir holderHost;
    boost::process::ipstream progress;
    auto holder = ConvertInChild(holderHost, "1000", progress);
    WaitUntilStoring(progress);
    if (HasFatalFailure()) return;

    const conversion_result_s refused = Convert(true);
    EXPECT_EQ(refused.failedFolders, 1u);
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100000.nmd"));
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100100.nmd"));
    EXPECT_TRUE(fs::exists(DateFolder() / "0001_20240315100000.nmt"));

    for (std::string line; std::getline(progress, line);) {
    }
    holder.wait();
    EXPECT_EQ(holder.exit_code(), 0);
    ExpectSoundHourFiles();
    ExpectEverySecondStoredOnce();

    const conversion_result_s again = Convert(true);
    EXPECT_EQ(again.failedFiles + again.failedFolders + again.keptFiles, 0u);
    EXPECT_FALSE(fs::exists(DateFolder())) << "the old files were kept";
    ExpectSoundHourFiles();
    ExpectEverySecondStoredOnce();
}

// While a process records into an hour, another that opens it is told so
// clearly, and the first one's run goes on untouched.
TEST_F(ConversionRunAgainTest, AnHourHeldByAnotherProcessIsRefusedAndKeptWhole) {
    WriteOldTree();
    boost::process::ipstream progress;
    auto holder = ConvertInChild(host_, "300", progress);
    // Both hour files are made once the holder has stored some of each.
    long long video = 0;
    long long metadata = 0;
    std::string line;
    while ((video == 0 || metadata == 0) && std::getline(progress, line)) {
        std::sscanf(line.c_str(), "stored %lld %lld", &video, &metadata);
    }
    ASSERT_TRUE(video > 0 && metadata > 0) << "the holder ended before it held both files";
    for (const fs::path& path : {IndexPath(), MetaPath()}) {
        try {
            SQLite::Database db = test::HourDatabase(path.string(), SQLite::OPEN_READWRITE);
            db.exec("DELETE FROM T_VER");
            ADD_FAILURE() << "an hour another process holds was written: " << path;
        } catch (const SQLite::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos)
                << e.what();
        }
    }
    while (std::getline(progress, line)) {
    }
    holder.wait();
    EXPECT_EQ(holder.exit_code(), 0);
    ExpectSoundHourFiles();
    ExpectEveryFrameOnce();
    EXPECT_EQ(CountRows(MetaPath(), "SELECT count(*) FROM T_METADATA"), kSeconds);
    EXPECT_EQ(CountRows(IndexPath(), "SELECT count(*) FROM T_VER"), 1);
}

// Two runs that delete, at once, each a process of its own: the one that
// comes second finds files the first converted and deleted, names them as
// such and fails nothing; both exit 0, and every second is stored once.
TEST_F(ConversionRunAgainTest, TwoRunsThatDeleteAtOnceFailNothingTheOtherConverted) {
    WriteOldTree();
    test::TempDir hostB;
    boost::process::ipstream progressA;
    boost::process::ipstream progressB;
    auto a = ConvertInChild(host_, "100", progressA, true);
    WaitUntilStoring(progressA);
    if (HasFatalFailure()) return;
    auto b = ConvertInChild(hostB, "1000", progressB, true);
    // What each run's log says (the engine's own lines are not its report).
    std::vector<std::string> lines;
    for (auto* progress : {&progressA, &progressB}) {
        for (std::string line; std::getline(*progress, line);) {
            if (line.rfind("log ", 0) == 0) lines.push_back(line);
        }
    }
    a.wait();
    b.wait();
    EXPECT_EQ(a.exit_code(), 0);
    EXPECT_EQ(b.exit_code(), 0);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("ailed"), std::string::npos) << line;
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(DateFolder())) << "the old files were kept";
    ExpectSoundHourFiles();
    ExpectEverySecondStoredOnce();
}

// The converter's overwrite-off is its own: a host started before, during
// and after a conversion killed half-way reads the stored setting on, and
// after the kill it overwrites the converted hour when the drive is full.
TEST_F(ConversionRunAgainTest, HostsBesideAKilledConversionKeepOverwriting) {
    WriteOldTree();
    const auto hostReadsOverwriteOn = [] {
        recorder::MediaRecorder host;
        host.Initialize();
        EXPECT_TRUE(host.GetUseOverwrite());
        host.Finalize(false);
    };
    hostReadsOverwriteOn();
    boost::process::ipstream progress;
    auto child = ConvertInChild(host_, "300", progress);  // one installation: one catalogue
    WaitUntilStoring(progress);
    if (HasFatalFailure()) return;
    hostReadsOverwriteOn();
    child.terminate();  // SIGKILL
    child.wait();
    const fs::path converted = Track().parent_path();
    ASSERT_TRUE(fs::exists(converted));

    recorder::MediaRecorder host;
    host.SetDataFileSize(16);
    host.Initialize();
    EXPECT_TRUE(host.GetUseOverwrite());
    recorder::IRecorder* live = test::child::CreateAlwaysRecorder(host, "camH");
    ASSERT_NE(live, nullptr);
    live->SetUseFrameTime(true);
    live->StartRecording();
    // Below the room the host keeps free: it makes room from the oldest hour.
    volumes_->SetAvailable('D', test::kGiB);
    const int64_t now = kStart + 3 * 86400;
    for (int64_t t = now; t < now + 300 && fs::exists(converted); ++t) {
        test::child::PushSecond(*live, t);
        live->WaitWriteBufferCount(1, 2000);
    }
    volumes_->SetAvailable('D', 200 * test::kGiB);
    EXPECT_FALSE(fs::exists(converted)) << "the host did not overwrite when full";
    live->StopRecording();
    host.Finalize(false);
    hostReadsOverwriteOn();
}

// What a host of cam1 finds stored when it starts: the drive statuses and
// its channel's row.
struct host_view_s {
    std::vector<std::pair<std::string, int>> drives;
    bool hasRow = false;
    std::string disk;
    std::string scheduleId;
    bool operator==(const host_view_s&) const = default;
};

// A host recording cam1 (the channel converted) onto drive E alone, on
// schedule "7", started before, during, after a killed and after a whole
// conversion of cam1 on drive D: each finds the drive statuses and its row
// as they were before the conversion and records hour `hour` of a later day
// onto E; the conversion's seconds land on D.
TEST_F(ConversionRunAgainTest, HostsBesideAConversionFindTheirDrivesAndChannelAsStored) {
    WriteOldTree();
    const test::TempDir driveE;
    volumes_->AddFixed('E', driveE.Str(), 500 * test::kGiB, 200 * test::kGiB);
    ::setenv("CONVERSION_CHILD_DRIVE_E", driveE.Str().c_str(), 1);
    const auto hostRecordsOntoE = [&](int hour) {
        host_view_s view;
        recorder::MediaRecorder host;
        host.Initialize();
        std::vector<recorder::media_drive_s> drives;
        host.GetMediaDrive(drives);
        for (const auto& drive : drives) view.drives.emplace_back(drive.name, drive.status);
        std::string channel = "cam1";
        std::string schedule = "7";
        recorder::media_channel_s row;
        view.hasRow = host.GetMediaChannel(channel, row);
        view.disk = row.disk;
        view.scheduleId = row.scheduleId;
        recorder::IRecorder* live = host.CreateRecorder(channel, schedule, 0, false);
        EXPECT_NE(live, nullptr);
        if (live != nullptr) {
            if (!view.hasRow) {
                EXPECT_TRUE(host.SetRecordDrives(channel, "E"));
            }
            recorder::media_schedule_s always;
            std::fill(std::begin(always.table), std::end(always.table), uint8_t{1});
            host.SetSchedule(schedule, always, {});
            live->SetUseFrameTime(true);
            live->StartRecording();
            const int64_t first = kStart + 3 * 86400 + hour * 3600;
            for (int64_t t = first; t < first + 3; ++t) test::child::PushSecond(*live, t);
            live->StopRecording();
        }
        host.Finalize(false);
        EXPECT_TRUE(fs::exists(driveE.Path() / "KVTRecordData" / "cam1" / "2024" / "03" / "18" /
                               std::to_string(10 + hour)))
            << "hour " << hour << " is not on the host's drive";
        return view;
    };
    hostRecordsOntoE(0);
    const host_view_s before = hostRecordsOntoE(1);
    ASSERT_TRUE(before.hasRow);
    ASSERT_EQ(before.disk, "E");
    ASSERT_EQ(before.drives.size(), 2u);

    boost::process::ipstream progress;
    auto child = ConvertInChild(host_, "1000", progress);
    WaitUntilStoring(progress);
    if (HasFatalFailure()) return;
    EXPECT_EQ(hostRecordsOntoE(2), before) << "during the conversion";
    child.terminate();  // SIGKILL
    child.wait();
    EXPECT_EQ(hostRecordsOntoE(3), before) << "after the killed conversion";
    EXPECT_EQ(Convert(false).failedFolders, 0u);
    EXPECT_EQ(hostRecordsOntoE(4), before) << "after a whole conversion";
    EXPECT_FALSE(fs::exists(driveE.Path() / "KVTRecordData" / "cam1" / "2024" / "03" / "15"));
    ExpectEverySecondStoredOnce();
}

}  // namespace
}  // namespace orvale::converter
