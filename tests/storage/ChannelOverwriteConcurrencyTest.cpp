// Channels of one directory overwriting at the same time, each deleting the
// other's oldest hours through the other's lock, while finders and
// listings walk both under their shared locks: no request waits for
// another for good, and an hour either stays whole or goes. Channels that
// all ask at an hour boundary each get their file while older hours
// remain, and a channel id with two objects keeps its hours by either.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recorder/storage/Channel.h"
#include "recorder/storage/ChannelDirectory.h"
#include "tests/storage/ChannelFixture.h"
#include "tests/storage/UsageVolumes.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kDay1;
using test::kHour;
using test::kMiB;

constexpr int kHours = 20;

class ChannelOverwriteConcurrencyTest : public test::ChannelFixture {};

TEST_F(ChannelOverwriteConcurrencyTest, ChannelsOverwritingEachOthersHoursNeverWaitForEachOther) {
    // Room for each channel's 1 MiB files, never for the 10 MiB the
    // overwrite is asked to make: each step deletes every hour it may.
    auto d = AddDrive('D', 4 * kMiB);
    const auto directory = std::make_shared<ChannelDirectory>();
    std::vector<std::shared_ptr<Channel>> channels;
    for (const std::string id : {"cam1", "cam2"}) {
        channels.push_back(std::make_shared<Channel>(
            id, 0, true, &pool_, buffers_, [this] { return now_; }, directory));
        directory->Add(channels.back());
        channels.back()->AddDrives({d});
        channels.back()->SetRecording(true);
    }

    // Each channel records hour after hour and overwrites after each one.
    auto recordAndOverwrite = [&](Channel& channel) {
        for (int h = 0; h < kHours; ++h) {
            const int64_t hour = kDay1 + h * kHour;
            if (auto writer = channel.GetFileWriter(kProfileNormal, 1, hour + 60, kMiB)) {
                writer->Close();
            }
            channel.DeleteOldestHours(hour + 60, 10 * kMiB);
        }
    };
    // Playback and searches walk both meanwhile.
    std::atomic<bool> done{false};
    auto walk = [&] {
        while (!done) {
            for (const auto& channel : channels) {
                std::list<std::shared_ptr<IndexFile>> files;
                channel->ListIndexFiles(1, kDay1, kDay1 + kHours * kHour, files);
                channel->FindFileReader(7, 1, kDay1 + kHour, 4, true);
            }
        }
    };
    auto walker = std::async(std::launch::async, walk);
    auto first = std::async(std::launch::async, recordAndOverwrite, std::ref(*channels[0]));
    auto second = std::async(std::launch::async, recordAndOverwrite, std::ref(*channels[1]));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done = true;
    ASSERT_EQ(walker.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // What is left is whole: each hour folder still holds its index.
    for (const std::string id : {"cam1", "cam2"}) {
        int hours = 0;
        for (int h = 0; h < kHours; ++h) {
            const int64_t hour = kDay1 + h * kHour;
            if (!fs::exists(d->GetHourPath(id, hour))) continue;
            ++hours;
            EXPECT_TRUE(fs::exists(d->GetTrackPath(id, hour, 1) / IndexFile::MakeFileName(hour)))
                << id << " " << h;
        }
        // Each channel's last hour is the one it writes on: it stays.
        EXPECT_GE(hours, 1) << id;
        EXPECT_TRUE(fs::exists(d->GetHourPath(id, kDay1 + (kHours - 1) * kHour))) << id;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBoundaries = 6;
#else
constexpr int kBoundaries = 16;
#endif

// Eight channels on one drive whose space is what their files leave of a
// budget of about one hour of all of them (with the drive's reservations). At each hour boundary
// all of them ask for a file at once, as recorders do (a plain request, and the overwriting one
// when that gave nothing): each must get its file, since the hours of the boundary before can
// always go, however the room one request's deletion freed is taken by another.
TEST_F(ChannelOverwriteConcurrencyTest, ChannelsAskingAtOneBoundaryEachGetTheirFile) {
    constexpr int kChannels = 8;
    constexpr int64_t kFile = 4 * kMiB;
    auto d = AddDrive('D', 100 * test::kGiB);
    test::UsageVolumes usage(*volumes_);
    // Each channel's file, its index and its reservation of the room of one
    // more file, and a little.
    usage.SetBudget('D', kChannels * (2 * kFile + kMiB));
    platform::InstallVolumeProvider(
        std::shared_ptr<platform::VolumeProvider>(&usage, [](platform::VolumeProvider*) {}));
    const auto directory = std::make_shared<ChannelDirectory>();
    std::vector<std::shared_ptr<Channel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(std::make_shared<Channel>(
            "cam" + std::to_string(c), 0, true, &pool_, buffers_, [this] { return now_; },
            directory));
        directory->Add(channels.back());
        channels.back()->AddDrives({d});
        channels.back()->SetRecording(true);
    }
    now_ = kDay1 + kBoundaries * kHour + 1800;

    std::barrier boundary(kChannels);
    std::atomic<int> missing{0};
    auto record = [&](Channel& channel) {
        for (int h = 0; h < kBoundaries; ++h) {
            const int64_t time = kDay1 + h * kHour + 1;
            boundary.arrive_and_wait();
            auto writer = channel.GetFileWriter(kProfileNormal, 1, time, kFile);
            if (!writer) writer = channel.GetFileWriterOverwriting(kProfileNormal, 1, time, kFile);
            // Dropped without Close: the file keeps its room, as a
            // recorder's does until the hour ends.
            if (!writer) ++missing;
        }
    };
    std::vector<std::future<void>> runs;
    for (const auto& channel : channels) {
        runs.push_back(std::async(std::launch::async, record, std::ref(*channel)));
    }
    for (auto& run : runs)
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    platform::InstallVolumeProvider(nullptr);
    EXPECT_EQ(missing.load(), 0);
    // Each channel's last hour is there; the first ones went.
    for (int c = 0; c < kChannels; ++c) {
        const std::string id = "cam" + std::to_string(c);
        EXPECT_TRUE(fs::exists(d->GetTrackPath(id, kDay1 + (kBoundaries - 1) * kHour, 1))) << id;
        EXPECT_FALSE(fs::exists(d->GetHourPath(id, kDay1))) << id;
    }
}

// A channel found on a drive without a catalogue row, then created again:
// two objects of one id, the found one first in the directory. Another
// channel's overwrite keeps the hours either of them holds: the hour the
// created one plays, and the hour it records and every later one.
TEST_F(ChannelOverwriteConcurrencyTest, AChannelWithTwoObjectsKeepsWhatEitherHolds) {
    auto d = AddDrive('D', 100 * test::kGiB);
    const auto directory = std::make_shared<ChannelDirectory>();
    auto make = [&](const std::string& id) {
        auto channel = std::make_shared<Channel>(
            id, 0, true, &pool_, buffers_, [this] { return now_; }, directory);
        directory->Add(channel);
        return channel;
    };
    const auto found = make("cam2");
    found->AddRecordedDrive(d);
    const auto created = make("cam2");
    created->AddDrives({d});
    const auto asker = make("cam1");
    asker->AddDrives({d});
    for (int h = 0; h <= 4; ++h)
        fs::create_directories(d->GetTrackPath("cam2", kDay1 + h * kHour, 1));
    fs::create_directories(d->GetTrackPath("cam1", kDay1 + 5 * kHour, 1));

    volumes_->SetAvailable('D', 0);  // no room: all that may go goes
    created->SetRecording(true);
    EXPECT_FALSE(created->GetFileWriter(kProfileNormal, 1, kDay1 + 3 * kHour + 60, 4 * kMiB));
    created->GetFolders()->Add(d->GetHourKey("cam2", kDay1 + kHour));
    asker->DeleteOldestHours(kDay1 + 5 * kHour + 60, 4 * kMiB);

    EXPECT_FALSE(fs::exists(d->GetHourPath("cam2", kDay1)));
    EXPECT_FALSE(fs::exists(d->GetHourPath("cam2", kDay1 + 2 * kHour)));
    for (const int h : {1, 3, 4}) {
        EXPECT_TRUE(fs::exists(d->GetHourPath("cam2", kDay1 + h * kHour))) << h;
    }
    EXPECT_TRUE(fs::exists(d->GetHourPath("cam1", kDay1 + 5 * kHour)));
    created->GetFolders()->Release(d->GetHourKey("cam2", kDay1 + kHour));
}

}  // namespace
}  // namespace orvale::recorder
