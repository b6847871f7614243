// Channels of one directory overwriting at the same time, each deleting the
// other's oldest hours through the other's lock, while finders and
// listings walk both under their shared locks: no request waits for
// another for good, since no channel holds two channel locks, and an hour
// either stays whole or goes.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvale::recorder
