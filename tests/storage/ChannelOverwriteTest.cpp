// The overwrite step of a channel: which of the oldest hours of the
// channels on its drives go, which stay, and a real small volume that fills
// and is cleared again one hour at a time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/LinuxVolumeProvider.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/ChannelDirectory.h"
#include "recorder/store/FileWriter.h"
#include "tests/storage/ChannelFixture.h"
#include "tests/storage/UsageVolumes.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kDay;
using test::kDay1;
using test::kGiB;
using test::kHour;
using test::kMiB;

class ChannelOverwriteTest : public test::ChannelFixture {
  protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        d_ = AddDrive('D', 50 * kGiB);
        e_ = AddDrive('E', 50 * kGiB, MEDIA_DRIVE_STATUS_RELEASE);
        channel_ = MakeChannel();
        channel_->AddDrives({d_, e_});
    }
    void Hold(char letter, int64_t hour) {
        channel_->GetFolders()->Add(drives_.at(letter)->GetHourKey("cam1", hour));
    }

    std::shared_ptr<Drive> d_;
    std::shared_ptr<Drive> e_;
    std::shared_ptr<Channel> channel_;
};

// Channels cam1, cam2 and cam3 of one directory on drives D and E, their
// hours of day 1 holding 4 MiB each, both drives 1 MiB short of the
// smallest data file. cam1 asks to overwrite: the oldest hours go, whoever
// recorded them, one at a time, until a drive has room for a file, except
// an hour in use and the hours a channel writes on and later. An hour on
// both drives goes on both.
TEST_F(ChannelOverwriteTest, TheOldestHoursGoFirstWhicheverChannelRecordedThem) {
    e_->ChangeStatus(MEDIA_DRIVE_STATUS_ALLOCATE);
    const auto directory = std::make_shared<ChannelDirectory>();
    std::map<std::string, std::shared_ptr<Channel>> channels;
    for (const std::string id : {"cam1", "cam2", "cam3"}) {
        channels[id] = std::make_shared<Channel>(
            id, 0, true, &pool_, buffers_, [this] { return now_; }, directory);
        directory->Add(channels[id]);
        channels[id]->AddDrives({d_, e_});
    }
    struct Hour {
        std::string id;
        char drive;
        int hour;  // of day 1
        bool kept;
    };
    const Hour hours[] = {
        {"cam2", 'D', 0, false}, {"cam3", 'E', 0, false}, {"cam2", 'D', 1, true},
        {"cam3", 'D', 1, true},  {"cam1", 'D', 2, false}, {"cam1", 'E', 2, false},
        {"cam2", 'D', 2, true},  {"cam1", 'D', 3, false}, {"cam1", 'D', 4, true},
        {"cam3", 'D', 5, true},  {"cam1", 'E', 5, true},
    };
    auto hourFolder = [this](const Hour& h) {
        return drives_.at(h.drive)->GetHourPath(h.id, kDay1 + h.hour * kHour);
    };
    for (const Hour& h : hours) {
        const fs::path track = hourFolder(h) / "0001";
        fs::create_directories(track);
        { std::ofstream file(track / "data", std::ios::binary); }
        fs::resize_file(track / "data", 4 * kMiB);
    }
    test::UsageVolumes usage(*volumes_);
    platform::InstallVolumeProvider(
        std::shared_ptr<platform::VolumeProvider>(&usage, [](platform::VolumeProvider*) {}));
    usage.SetBudget('D', usage.Used('D') + kMiB);
    usage.SetBudget('E', usage.Used('E') + kMiB);
    // cam3 plays its hour 01 on D; cam2 records and asked for a writer of
    // 01:30 (and got none): it records that hour.
    channels["cam3"]->GetFolders()->Add(d_->GetHourKey("cam3", kDay1 + kHour));
    channels["cam2"]->SetRecording(true);
    EXPECT_FALSE(
        channels["cam2"]->GetFileWriter(kProfileNormal, 1, kDay1 + kHour + 1800, 20 * kMiB));

    auto writer = channels["cam1"]->GetFileWriterOverwriting(kProfileNormal, 1,
                                                             kDay1 + 5 * kHour + 1800, 20 * kMiB);
    ASSERT_TRUE(writer);
    writer->Close();
    writer.reset();
    for (const Hour& h : hours) {
        EXPECT_EQ(fs::exists(hourFolder(h)), h.kept) << h.id << " " << h.drive << " " << h.hour;
    }
    platform::InstallVolumeProvider(nullptr);
}

// A channel that started 5 hours ago loses every older hour not in use, but
// never the hour it is recording (its writers are closed when it asks) nor a
// later one: live, that is the hour now running; converting, an hour of the
// past.
TEST_F(ChannelOverwriteTest, TheHourBeingRecordedAndLaterOnesStay) {
    struct Case {
        const char* name;
        int64_t recording;
        bool backFill;
        std::vector<int64_t> kept;  // hours after 00:00 of day 1
    };
    const Case cases[] = {
        {"live", kDay1 + 10 * kHour + 1800, false, {7, 10}},
        {"converting", kDay1 + 8 * kHour + 100, false, {7, 8, 9, 10}},
        // A back-fill keeps its own hour only: the later ones are newer
        // than the oldest, not being written.
        {"back-filling", kDay1 + 8 * kHour + 100, true, {7, 8, 10}},
    };
    volumes_->SetAvailable('D', 0);  // no deletion makes room: all that may go goes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now_ = kDay1 + 10 * kHour + 1800;
        for (int64_t h = 5; h <= 10; ++h) MakeHour('D', kDay1 + h * kHour);
        Hold('D', kDay1 + 7 * kHour);
        channel_->DeleteOldestHours(c.recording, 4 * kMiB, c.backFill);
        for (int64_t h = 5; h <= 10; ++h) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), h) != c.kept.end();
            EXPECT_EQ(HourExists('D', kDay1 + h * kHour), kept) << h;
        }
        channel_->GetFolders()->Release(drives_.at('D')->GetHourKey("cam1", kDay1 + 7 * kHour));
    }
}

// Hours in use are passed over, however old; the step goes on with the
// hours after them, up to but not into the hour now running.
TEST_F(ChannelOverwriteTest, HeldHoursArePassedOverUpToTheHourNowRunning) {
    volumes_->SetAvailable('D', 0);
    const int64_t oldest = kDay1;
    MakeHour('D', oldest);
    Hold('D', oldest);
    for (int64_t hour = oldest + kDay + kHour; hour <= oldest + kDay + 6 * kHour; hour += kHour) {
        MakeHour('D', hour);
    }
    MakeHour('D', oldest + 3 * kDay);
    now_ = oldest + kDay + 5 * kHour + 60;

    EXPECT_EQ(channel_->DeleteOldestHours(now_, 4 * kMiB), 4);
    EXPECT_TRUE(HourExists('D', oldest));
    for (int64_t h = 1; h <= 4; ++h) EXPECT_FALSE(HourExists('D', oldest + kDay + h * kHour)) << h;
    EXPECT_TRUE(HourExists('D', oldest + kDay + 5 * kHour));  // now running
    EXPECT_TRUE(HourExists('D', oldest + kDay + 6 * kHour));  // in the future
    EXPECT_TRUE(HourExists('D', oldest + 3 * kDay));
    EXPECT_TRUE(test::Logged(log_, "Delete Folder of firset day. Path = "));
}

// A drive with room for the file: nothing goes, whatever is old.
TEST_F(ChannelOverwriteTest, NothingGoesWhileADriveHasRoomForTheFile) {
    MakeHour('D', kDay1);
    EXPECT_EQ(channel_->DeleteOldestHours(now_, 4 * kMiB), 0);
    EXPECT_TRUE(HourExists('D', kDay1));
}

// What one step learnt of the hours serves the next: an hour recorded
// since into an older hour is taken first, an hour removed another way is
// passed by, and an hour in a day no step has read yet is found.
TEST_F(ChannelOverwriteTest, LaterStepsSeeTheHoursMadeAndRemovedSince) {
    for (const int64_t h : {5, 6, 7}) MakeHour('D', kDay1 + h * kHour);
    MakeHour('D', kDay1 + kDay + 3 * kHour);
    // Each step is asked to remove one hour, though the drive has room.
    auto step = [this] { return channel_->DeleteOldestHours(now_, 4 * kMiB, false, true); };
    EXPECT_EQ(step(), 1);
    EXPECT_FALSE(HourExists('D', kDay1 + 5 * kHour));

    // A back-fill into hour 02 of day 1; hour 06 removed another way.
    auto writer = channel_->GetFileWriter(kProfileNormal, 1, kDay1 + 2 * kHour + 10, 4 * kMiB);
    ASSERT_TRUE(writer);
    writer->Close();
    writer.reset();
    fs::remove_all(drives_.at('D')->GetHourPath("cam1", kDay1 + 6 * kHour));

    EXPECT_EQ(step(), 1);
    EXPECT_FALSE(HourExists('D', kDay1 + 2 * kHour));
    EXPECT_TRUE(HourExists('D', kDay1 + 7 * kHour));
    EXPECT_EQ(step(), 1);
    EXPECT_FALSE(HourExists('D', kDay1 + 7 * kHour));
    // An hour of a day no step has read yet.
    MakeHour('D', kDay1 + kDay + kHour);
    EXPECT_EQ(step(), 1);
    EXPECT_FALSE(HourExists('D', kDay1 + kDay + kHour));
    EXPECT_TRUE(HourExists('D', kDay1 + kDay + 3 * kHour));
}

TEST_F(ChannelOverwriteTest, NothingHappensWithoutRecordingsOrWithoutOverwrite) {
    volumes_->SetAvailable('D', 0);
    EXPECT_EQ(channel_->DeleteOldestHours(now_, 4 * kMiB), 0);
    EXPECT_FALSE(test::Logged(log_, "Delete Folder"));

    MakeHour('D', kDay1);
    volumes_->SetAvailable('D', 50 * kGiB);
    channel_->SetUseOverwrite(false);
    auto writer = channel_->GetFileWriterOverwriting(kProfileNormal, 1, now_, 4 * kMiB);
    ASSERT_TRUE(writer);
    writer->Close();
    EXPECT_TRUE(HourExists('D', kDay1));
}

TEST_F(ChannelOverwriteTest, RetentionIsStoredAndLoggedOnly) {
    MakeHour('D', kDay1);
    channel_->SetRetentionPeriod(3);
    EXPECT_EQ(channel_->GetRetentionPeriod(), 3u);
    EXPECT_TRUE(test::Logged(log_, "CH[cam1], RetentionPeriod = 3"));
    EXPECT_TRUE(HourExists('D', kDay1));
}

// A 64 MiB tmpfs of the test's own, seen through the machine's volume layer.
class ChannelMountTest : public test::HourFixture {
  protected:
    void SetUp() override {
        HourFixture::SetUp();
        fs::create_directories(mount_);
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64m") != 0) {
            GTEST_SKIP() << "Mounting a 64 MiB tmpfs is not permitted here ("
                         << std::strerror(errno) << "); run as root to test overwrite.";
        }
        mounted_ = true;
        // A write's result comes with the flush that covers it: at once, not
        // a flush interval on.
        FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(1)});
        ::setenv("OSTREL_DRIVES", ("D=" + mount_.string()).c_str(), 1);
        platform::InstallVolumeProvider(std::make_shared<platform::LinuxVolumeProvider>());
    }
    void TearDown() override {
        FileWriter::SetFlushPolicyForTesting({});
        platform::InstallVolumeProvider(nullptr);
        ::unsetenv("OSTREL_DRIVES");
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
        HourFixture::TearDown();
    }

    fs::path mount_ = host_.Path() / "mnt";
    bool mounted_ = false;
    test::LogCapture log_;
};

TEST_F(ChannelMountTest, AFullVolumeLosesItsOldestHoursUntilAFileFits) {
    std::vector<media_drive_s> records;
    Drive::EnumerateLocalDrives(records, 32 * kMiB);
    ASSERT_EQ(records.size(), 1u);
    const auto drive = MakeDrive(records[0], 4 * kMiB);
    drive->ChangeStatus(MEDIA_DRIVE_STATUS_ALLOCATE);
    const int64_t now = kDay1 + kDay + 12 * kHour;
    auto channel = std::make_shared<Channel>("cam1", 0, true, &pool_,
                                             std::make_shared<BufferPool>(), [now] { return now; });
    channel->AddDrives({drive});

    constexpr int64_t kFile = 8 * kMiB;
    // Writers are dropped without Close, so that their files keep their
    // preallocated room. Day 1 from 10:00; the writer of 13:00 stays open.
    std::shared_ptr<FileWriter> open;
    for (int64_t hour = kDay1 + 10 * kHour; hour <= kDay1 + 13 * kHour; hour += kHour) {
        auto writer = channel->GetFileWriter(kProfileNormal, 1, hour, kFile);
        ASSERT_TRUE(writer) << (hour - kDay1) / kHour;
        WriteAndWait(*writer, Seconds(hour, hour + 2));
        if (hour == kDay1 + 13 * kHour) open = writer;
    }
    // Day 2 until the volume is full.
    int64_t hour = kDay1 + kDay;
    for (; hour < now; hour += kHour) {
        auto writer = channel->GetFileWriter(kProfileNormal, 1, hour, kFile);
        if (!writer) break;
    }
    ASSERT_LT(hour, now) << "the volume never filled";
    ASSERT_TRUE(channel->HasWritableDrive());

    auto writer = channel->GetFileWriterOverwriting(kProfileNormal, 1, hour, kFile);
    ASSERT_TRUE(writer);
    writer->Close();
    // One hour's file makes room for the next.
    EXPECT_FALSE(fs::exists(drive->GetHourPath("cam1", kDay1 + 10 * kHour)));
    for (int64_t h = 11; h <= 12; ++h) {
        EXPECT_TRUE(fs::exists(drive->GetHourPath("cam1", kDay1 + h * kHour))) << h;
    }
    EXPECT_TRUE(fs::exists(drive->GetHourPath("cam1", kDay1 + 13 * kHour)));
    EXPECT_TRUE(fs::exists(drive->GetTrackPath("cam1", hour, 1)));
    EXPECT_TRUE(open->FolderExists());
    WriteAndWait(*open, Seconds(kDay1 + 13 * kHour + 3, kDay1 + 13 * kHour + 5));
    open->Close();
}

}  // namespace
}  // namespace orvale::recorder
