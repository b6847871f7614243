// A drive on a real small filesystem that the test mounts itself, seen
// through the machine's own volume layer: its figures must be statvfs's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/AsioThreadPool.h"
#include "platform/HostFolder.h"
#include "platform/LinuxVolumeProvider.h"
#include "recorder/storage/Drive.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

namespace fs = std::filesystem;
using test::kMiB;

constexpr int64_t kTime = 1709649000;  // 2024-03-05 14:30:00 UTC
// The drive's free size is checked as statvfs's available bytes less this amount.
constexpr int64_t kMinFree = 8 * kMiB;

// Available bytes are f_bavail blocks times f_frsize, the room that an unprivileged writer can
// use.
int64_t Available(const fs::path& folder) {
    struct statvfs stats {};
    EXPECT_EQ(::statvfs(folder.c_str(), &stats), 0);
    return static_cast<int64_t>(stats.f_bavail) * static_cast<int64_t>(stats.f_frsize);
}

// Mounts a 64 MiB tmpfs under the host folder, names it as drive D through the environment, and
// installs the Linux volume provider.
class DriveMountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(mount_);
        // Mounting needs privilege, so without it the test skips rather than fails.
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64m") != 0) {
            GTEST_SKIP() << "Mounting a 64 MiB tmpfs is not permitted here ("
                         << std::strerror(errno) << "); run as root to test real free space.";
        }
        // mounted_ tells TearDown whether to unmount; the last test clears it after unmounting by
        // itself.
        mounted_ = true;
        platform::SetHostFolder(host_.Str());
        ::setenv("OSTREL_DRIVES", ("D=" + mount_.string()).c_str(), 1);
        platform::InstallVolumeProvider(std::make_shared<platform::LinuxVolumeProvider>());
    }
    void TearDown() override {
        // TearDown undoes SetUp in reverse order; MNT_DETACH unmounts even while something still
        // holds the volume.
        platform::InstallVolumeProvider(nullptr);
        ::unsetenv("OSTREL_DRIVES");
        platform::SetHostFolder("");
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    }

    test::TempDir host_;
    fs::path mount_ = host_.Path() / "mnt";
    bool mounted_ = false;
    test::LogCapture log_;
};

TEST_F(DriveMountTest, FreeSpaceAndReservationsMatchStatvfs) {
    std::vector<media_drive_s> drives;
    // Only the one mounted volume must be enumerated.
    Drive::EnumerateLocalDrives(drives, 32 * kMiB);
    ASSERT_EQ(drives.size(), 1u);
    const auto drive = MakeDrive(drives[0], kMinFree);
    drive->ChangeStatus(MEDIA_DRIVE_STATUS_ALLOCATE);
    // Allocating the drive makes its record root on the mounted volume.
    ASSERT_TRUE(fs::is_directory(mount_ / "KVTRecordData"));

    struct statvfs stats {};
    ASSERT_EQ(::statvfs(mount_.c_str(), &stats), 0);
    media_drive_info_s info;
    drive->GetSpace(info);
    // MiB figures are statvfs bytes shifted right by 20, so fractions of a MiB are dropped.
    EXPECT_EQ(info.totalMB, stats.f_blocks * stats.f_frsize >> 20);
    EXPECT_EQ(info.freeMB, stats.f_bavail * stats.f_frsize >> 20);
    EXPECT_EQ(drive->GetFreeSize(), Available(mount_) - kMinFree);

    // The metadata file takes room; cam1, which asked for all the room its
    // hour's databases leave, then keeps what is left up to that size
    // (less than 100 MiB here): cam2 is left less than an hour needs.
    auto folders = FolderInUseContainer::Create();
    // asked is all of the free size except the room for the hour's databases.
    const int64_t asked = drive->GetFreeSize() - Drive::kHourFilesRoom;
    const auto writer = drive->CreateMetaDataWriter({"cam1", 1, kTime, 1}, asked, folders);
    ASSERT_TRUE(writer);
    const int64_t left = Available(mount_) - kMinFree;
    // The reservation is the smaller of what was asked and what is left after the metadata file
    // took its room.
    EXPECT_EQ(drive->Reservations().Get("cam1"), std::min(left, asked));
    EXPECT_EQ(drive->GetFreeSizeForChannel("cam1"), left);
    // cam2 sees at most kHourFilesRoom, so its metadata writer is refused even for 1 byte.
    EXPECT_LE(drive->GetFreeSizeForChannel("cam2"), Drive::kHourFilesRoom);
    EXPECT_FALSE(drive->CreateMetaDataWriter({"cam2", 1, kTime, 1}, 1, folders));

    // Data written by anyone else shows at once.
    test::WriteFile(mount_ / "other", std::string(16 * kMiB, 'x'));
    // The free size is read from the volume on each call, so 16 MiB written outside the drive
    // shows at once.
    EXPECT_EQ(drive->GetFreeSize(), Available(mount_) - kMinFree);
    EXPECT_LE(drive->GetFreeSize(), left - static_cast<int64_t>(16 * kMiB));
}

// A data-file writer takes its preallocated room on the real volume and
// reserves the room of one more such file for its channel; a request beyond
// the room is refused.
TEST_F(DriveMountTest, FileWriterTakesItsRoomAndReserves) {
    std::vector<media_drive_s> drives;
    Drive::EnumerateLocalDrives(drives, 32 * kMiB);
    ASSERT_EQ(drives.size(), 1u);
    const auto drive = MakeDrive(drives[0], kMinFree);
    drive->ChangeStatus(MEDIA_DRIVE_STATUS_ALLOCATE);
    common::AsioThreadPool pool(1);
    auto folders = FolderInUseContainer::Create();

    const int64_t before = Available(mount_);
    // A request for every available byte cannot fit beside kMinFree and is refused.
    EXPECT_FALSE(drive->CreateFileWriter({"cam1", 1, kTime, 1}, before, pool.IoService(), folders));
    auto writer =
        drive->CreateFileWriter({"cam1", 1, kTime, 1}, 8 * kMiB, pool.IoService(), folders);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->GetDriveName(), drives[0].name);
    // The remaining size is the requested 8 MiB less two blocks of 4096 bytes.
    EXPECT_EQ(writer->GetRemainingSize(), 8 * kMiB - 2 * 4096);
    // Preallocation takes the file's room on the volume at once.
    EXPECT_LE(Available(mount_), before - static_cast<int64_t>(8 * kMiB));
    // The channel keeps a reservation of one more file of the same size.
    EXPECT_EQ(drive->Reservations().Get("cam1"), 8 * kMiB);
    EXPECT_GT(Available(mount_) - kMinFree, 8 * kMiB);
    // The writer registers its hour folder key as in use.
    EXPECT_TRUE(folders->IsInUse(drive->GetHourKey("cam1", kTime)));
    writer->Close();
}

TEST_F(DriveMountTest, NothingIsWrittenIntoTheEmptyFolderOfAnUnmountedVolume) {
    const auto drive =
        MakeDrive({"D", MEDIA_DRIVE_TYPE_FIXED, MEDIA_DRIVE_STATUS_RELEASE, 0}, kMinFree);
    // Allocating while the volume is mounted makes the record root there; the volume is then
    // detached from under it.
    drive->ChangeStatus(MEDIA_DRIVE_STATUS_ALLOCATE);
    ASSERT_TRUE(fs::is_directory(mount_ / "KVTRecordData"));
    ASSERT_EQ(::umount2(mount_.c_str(), MNT_DETACH), 0);
    mounted_ = false;

    // Releasing and allocating again now sees the bare, empty mount point.
    drive->ChangeStatus(MEDIA_DRIVE_STATUS_RELEASE);
    drive->ChangeStatus(MEDIA_DRIVE_STATUS_ALLOCATE);
    // Each write path refuses, and the free size reads 0, instead of writing onto the filesystem
    // that holds the mount point.
    EXPECT_FALSE(drive->SetTrackId(3));
    EXPECT_FALSE(
        drive->CreateMetaDataWriter({"cam1", 1, kTime, 1}, 0, FolderInUseContainer::Create()));
    common::AsioThreadPool pool(1);
    EXPECT_FALSE(drive->CreateFileWriter({"cam1", 1, kTime, 1}, 0, pool.IoService(),
                                         FolderInUseContainer::Create()));
    EXPECT_EQ(drive->GetFreeSize(), 0);
    // The mount point stays empty, so not even the record root was made again.
    EXPECT_TRUE(fs::is_empty(mount_));
}

}  // namespace
}  // namespace orvale::recorder
