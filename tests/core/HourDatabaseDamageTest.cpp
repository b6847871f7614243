// A recorded hour whose index or metadata database is damaged the way disks
// and tools damage files, through MediaRecorder: what an export and a
// playback opened in it answer, and what a recording into the same hour
// afterwards reports and stores. The damaged file is set aside, never
// removed, and the seconds recorded after the damage play whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "recorder/store/FileWriter.h"
#include "recorder/store/HourFileName.h"
#include "recorder/store/UnnamedDataFiles.h"
#include "tests/core/PlaybackEngineFixture.h"
#include "tests/support/WaitFor.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kMainProfileType;
using test::kPlayStart;

constexpr int64_t kS = kPlayStart;     // first recording: kS .. kS + 9
constexpr int64_t kAgain = kS + 20;    // second recording: kAgain .. kAgain + 9
constexpr uint32_t kFrameSize = 2000;  // test::PushSecond's frames
constexpr int kFramesPerSecond = 25;

enum class HourFile { kIndex, kMetadata };

struct Damage {
    const char* name;
    HourFile file;
    void (*apply)(const fs::path&);
};

// In one read: an hour's metadata database is some 100 MiB, which a
// character at a time takes minutes under the thread sanitizer.
std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(fs::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void Overwrite(const fs::path& path, uint64_t offset, const std::vector<char>& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

void ZeroPageAt8192(const fs::path& path) {
    Overwrite(path, 8192, std::vector<char>(4096, 0));
}

void Truncate(const fs::path& path) {
    fs::resize_file(path, 8192);
}

void ZeroHeader(const fs::path& path) {
    Overwrite(path, 0, std::vector<char>(100, 0));
}

// Random bytes over the file's first 256 KiB (every page of a small file).
void Garbage(const fs::path& path) {
    std::mt19937 random(48);
    std::vector<char> bytes(std::min<uintmax_t>(fs::file_size(path), 256 * 1024));
    for (auto& b : bytes) b = static_cast<char>(random());
    Overwrite(path, 0, bytes);
}

const Damage kDamages[] = {
    {"IndexPageZeroed", HourFile::kIndex, &ZeroPageAt8192},
    {"IndexTruncated", HourFile::kIndex, &Truncate},
    {"IndexHeaderZeroed", HourFile::kIndex, &ZeroHeader},
    {"IndexGarbage", HourFile::kIndex, &Garbage},
    {"MetadataPageZeroed", HourFile::kMetadata, &ZeroPageAt8192},
    {"MetadataTruncated", HourFile::kMetadata, &Truncate},
    {"MetadataHeaderZeroed", HourFile::kMetadata, &ZeroHeader},
    {"MetadataGarbage", HourFile::kMetadata, &Garbage},
};

// The video frames one medium was handed, by stamp, and its final headers.
class Frames {
  public:
    OpenMediaCallback Data() {
        return [this](playback_media_header_s* header, long size, unsigned char* data) {
            std::lock_guard lock(mutex_);
            if (header->kind != 1) return 0L;
            if (size == 0 && header->backup != 0) finals_.push_back(header->video.endMarker);
            if (size > 0) {
                bytes_[header->value].assign(data, data + size);
                times_[header->value] = header->video.time;
            }
            return 0L;
        };
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    std::vector<int> Finals() {
        std::lock_guard lock(mutex_);
        return finals_;
    }
    // Whether every frame of seconds [from, to] came with the bytes pushed.
    bool Whole(int64_t from, int64_t to) {
        std::lock_guard lock(mutex_);
        for (int64_t t = from; t <= to; ++t) {
            for (int i = 0; i < kFramesPerSecond; ++i) {
                const auto stamp = static_cast<uint32_t>(t * 1000 + i * 40);
                const auto found = bytes_.find(stamp);
                if (found == bytes_.end() ||
                    found->second != std::vector<uint8_t>(kFrameSize, static_cast<uint8_t>(t)) ||
                    times_[stamp] != t) {
                    return false;
                }
            }
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::map<uint32_t, std::vector<uint8_t>> bytes_;
    std::map<uint32_t, int64_t> times_;
    std::vector<int> finals_;
};

class HourDamageTest : public test::PlaybackEngineFixture {
  protected:
    // Seconds [from, from + 9] with one metadata document each; the statuses
    // go to `heard`.
    void RecordTen(int64_t from, test::HeardStatuses* heard = nullptr) {
        std::string schedule = "1";
        IRecorder* recorder = engine_->CreateRecorder(cam_, schedule, 0, false);
        ASSERT_NE(recorder, nullptr);
        engine_->SetSchedule(schedule, test::FullSchedule(), {});
        if (heard != nullptr) heard->Listen(*recorder);
        recorder->SetUseFrameTime(true);
        ASSERT_TRUE(recorder->StartRecording());
        for (int64_t t = from; t < from + 10; ++t) {
            test::PushSecond(*recorder, t);
            ASSERT_TRUE(test::PushMeta(*recorder, t));
        }
        recorder->StopRecording();
    }

    // The data files of the hour folder of `index`.
    static std::vector<fs::path> DataFilesBeside(const fs::path& index) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(index.parent_path())) {
            if (entry.path().extension() == ".kvthdt") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // The hour file of `kind` of the hour of `time` under drive D.
    fs::path HourFilePath(HourFile kind, int64_t time = kS) const {
        const std::string name =
            HourFileName(time, kind == HourFile::kIndex ? ".kvtidx" : ".kvtmtd");
        for (const auto& entry : fs::recursive_directory_iterator(DriveRoot('D'))) {
            if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
        }
        return {};
    }

    // Files beside `path` named after it + ".damaged-".
    std::vector<fs::path> SetAside(const fs::path& path) const {
        std::vector<fs::path> found;
        const std::string prefix = path.filename().string() + ".damaged-";
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // The answer to an open of [from, to], and what the medium delivered.
    unsigned OpenAndWait(uint32_t id, int64_t from, int64_t to, bool backup, Frames& frames) {
        auto answer = std::make_shared<std::promise<unsigned>>();
        auto future = answer->get_future();
        engine_->OpenMedia(id, from, to, 1, id, cam_, false, backup, kMainProfileType, "",
                           frames.Data(),
                           [answer](unsigned, unsigned result) { answer->set_value(result); });
        return test::Await(future);
    }

    std::string cam_ = "cam1";
};

class HourDatabaseDamageTest : public HourDamageTest,
                               public ::testing::WithParamInterface<Damage> {};

TEST_P(HourDatabaseDamageTest, OpensFailClearlyAndTheHourRecordsOnInANewFile) {
    const Damage& damage = GetParam();
    RecordTen(kS);
    const fs::path path = HourFilePath(damage.file);
    ASSERT_FALSE(path.empty());
    const std::vector<fs::path> earlier = DataFilesBeside(HourFilePath(HourFile::kIndex));
    ASSERT_FALSE(earlier.empty());
    damage.apply(path);
    const std::vector<char> damaged = ReadAll(path);

    // An export and a playback opened in the hour.
    Frames exported;
    Frames played;
    const unsigned exportAnswer = OpenAndWait(1, kS, kS + 9, true, exported);
    const unsigned playAnswer = OpenAndWait(2, kS, kS + 9, false, played);
    if (damage.file == HourFile::kIndex) {
        EXPECT_EQ(exportAnswer, MEDIA_ERROR_OPEN_FAILED);
        EXPECT_EQ(playAnswer, MEDIA_ERROR_OPEN_FAILED);
    } else {
        // The video's index is whole: only the documents are lost.
        EXPECT_EQ(exportAnswer, MEDIA_ERROR_NONE);
        EXPECT_EQ(playAnswer, MEDIA_ERROR_NONE);
        EXPECT_TRUE(test::WaitFor([&] { return !exported.Finals().empty(); }));
        EXPECT_TRUE(exported.Whole(kS, kS + 9));
    }
    engine_->DeletePlaybackMedia(1);
    engine_->DeletePlaybackMedia(2);

    // Ten seconds recorded into the same hour.
    test::HeardStatuses heard;
    RecordTen(kAgain, &heard);
    EXPECT_TRUE(test::WaitFor([&] { return heard.Heard(RECORDER_STATUS_WRITE_FAILED); }))
        << "the seconds of the damaged file are lost, and that is said";
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_NO_WRITABLE_DRIVE));
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_NO_FILE));

    // The damaged file is kept as it was, beside the new one, and so is the
    // data it names.
    const auto aside = SetAside(path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAll(aside.front()), damaged);
    EXPECT_TRUE(fs::exists(path));
    for (const auto& file : earlier) EXPECT_TRUE(fs::exists(file)) << file;

    Frames again;
    EXPECT_EQ(OpenAndWait(3, kAgain, kAgain + 9, true, again), MEDIA_ERROR_NONE);
    ASSERT_TRUE(test::WaitFor([&] { return !again.Finals().empty(); }));
    EXPECT_EQ(again.Finals(), std::vector<int>{3});
    EXPECT_TRUE(again.Whole(kAgain, kAgain + 9));
    EXPECT_EQ(again.Count(), size_t{10} * kFramesPerSecond);
    engine_->DeletePlaybackMedia(3);

    Frames live;
    EXPECT_EQ(OpenAndWait(4, kAgain, kAgain + 9, false, live), MEDIA_ERROR_NONE);
    EXPECT_TRUE(test::WaitFor([&] { return live.Count() > 0; }));
    engine_->DeletePlaybackMedia(4);

    // A start after a crash of a writer in the hour looks at every data file
    // of it: those a kept index names stay.
    const fs::path root = DriveRoot('D') / "KVTRecordData";
    const fs::path crashed =
        path.parent_path() / FileWriter::MakeDataFileName(kAgain + 30, kProfileNormal);
    std::ofstream(OpenMarkPath(root, crashed)).put('\0');
    StopEngine();
    const uint64_t looks = UnnamedDataFileLooks();
    StartEngine();
    EXPECT_GT(UnnamedDataFileLooks(), looks) << "the start looked at the hour";
    for (const auto& file : earlier) EXPECT_TRUE(fs::exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Damages, HourDatabaseDamageTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

// A damaged hour answers for itself only: an open in the next hour plays.
TEST_F(HourDamageTest, ALaterHourIsNotAffected) {
    constexpr int64_t kNext = kS + 3600;
    RecordTen(kS);
    RecordTen(kNext);
    Garbage(HourFilePath(HourFile::kIndex));

    Frames first;
    EXPECT_EQ(OpenAndWait(1, kS, kS + 9, true, first), MEDIA_ERROR_OPEN_FAILED);
    engine_->DeletePlaybackMedia(1);
    Frames next;
    EXPECT_EQ(OpenAndWait(2, kNext, kNext + 9, true, next), MEDIA_ERROR_NONE);
    ASSERT_TRUE(test::WaitFor([&] { return !next.Finals().empty(); }));
    EXPECT_TRUE(next.Whole(kNext, kNext + 9));
    engine_->DeletePlaybackMedia(2);
}

}  // namespace
}  // namespace orvale::recorder
