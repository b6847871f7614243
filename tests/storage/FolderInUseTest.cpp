#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "recorder/storage/FolderInUseContainer.h"
#include "recorder/storage/HourLocks.h"
#include "tests/support/TempDir.h"

namespace orvale::recorder {
namespace {

const char* const kHour = "/srv/rec1/KVTRecordData/cam1/2024/01/31/23";

TEST(HourFolderKeyTest, EveryRegistrantNamesTheHourAlike) {
    const std::string key = HourFolderKey(kHour);
    EXPECT_EQ(key, kHour);
    EXPECT_EQ(HourFolderKey(std::string(kHour) + "/"), key);
    EXPECT_EQ(HourFolderKeyOfTrackFolder(std::string(kHour) + "/0001"), key);
    EXPECT_EQ(HourFolderKeyOfTrackFolder(std::string(kHour) + "/0001/"), key);
    EXPECT_EQ(HourFolderKeyOfFile(std::string(kHour) + "/0001/20240131230000.kvtidx"), key);
    EXPECT_EQ(HourFolderKeyOfFile("/srv/rec1//KVTRecordData/cam1/2024/01/31/23/./0001/x.kvtmtd"),
              key);
}

TEST(FolderInUseTest, HourStaysInUseUntilEveryUserIsGone) {
    auto folders = FolderInUseContainer::Create();
    auto writer = std::make_unique<FolderInUseRegistration>(
        folders, HourFolderKeyOfTrackFolder(std::string(kHour) + "/0001"));
    auto reader1 = std::make_unique<FolderInUseRegistration>(
        folders, HourFolderKeyOfFile(std::string(kHour) + "/0001/20240131230000.kvtidx"));
    auto reader2 = std::make_unique<FolderInUseRegistration>(folders, HourFolderKey(kHour));
    writer.reset();
    reader1.reset();
    EXPECT_TRUE(folders->IsInUse(kHour));
    reader2.reset();
    EXPECT_FALSE(folders->IsInUse(kHour));
}

TEST(FolderInUseTest, ReleaseOfAnUnknownFolderChangesNothing) {
    auto folders = FolderInUseContainer::Create();
    folders->Add(kHour);
    folders->Release("/srv/rec1/KVTRecordData/cam1/2024/01/31/22");
    EXPECT_TRUE(folders->IsInUse(kHour));
    EXPECT_FALSE(folders->IsInUse("/srv/rec1/KVTRecordData/CAM1/2024/01/31/23"));
    folders->Release(kHour);
    folders->Release(kHour);  // one more than added: stays released
    EXPECT_FALSE(folders->IsInUse(kHour));
    folders->Add(kHour);
    EXPECT_TRUE(folders->IsInUse(kHour));
}

// An object made without a container neither holds an hour nor, when it
// goes, releases the hour that a tracked user of the same key holds.
TEST(FolderInUseTest, RegistrationWithoutContainerLeavesTheCountsAlone) {
    auto folders = FolderInUseContainer::Create();
    auto tracked = std::make_unique<FolderInUseRegistration>(folders, HourFolderKey(kHour));
    std::make_unique<FolderInUseRegistration>(nullptr, HourFolderKey(kHour)).reset();
    EXPECT_TRUE(folders->IsInUse(kHour));
    tracked.reset();
    EXPECT_FALSE(folders->IsInUse(kHour));
}

// The marks other processes see: an hour counted in any container of this
// process (two channel objects of one id, say) is refused to a deletion
// until its last user goes; its neighbours are not. The deletion's lock is
// an open file of its own, as another process's would be.
TEST(HourMarkTest, AnHourCountedAnywhereIsRefusedToDeletionUntilItsLastUserGoes) {
    test::TempDir drive;
    const std::filesystem::path root = drive.Path() / "KVTRecordData";
    std::filesystem::create_directories(root);
    const std::string hour = HourFolderKey(root / "cam1/2024/01/31/23");
    const std::string nextHour = HourFolderKey(root / "cam1/2024/02/01/00");
    const std::string otherChannel = HourFolderKey(root / "cam2/2024/01/31/23");

    auto listed = FolderInUseContainer::Create();
    auto unlisted = FolderInUseContainer::Create();
    auto first = std::make_unique<FolderInUseRegistration>(listed, hour);
    auto second = std::make_unique<FolderInUseRegistration>(unlisted, hour);
    EXPECT_FALSE(HourDeletion::Take(hour, hour));
    EXPECT_TRUE(HourDeletion::Take(nextHour, nextHour));
    EXPECT_TRUE(HourDeletion::Take(otherChannel, otherChannel));
    first.reset();
    EXPECT_FALSE(HourDeletion::Take(hour, hour));
    second.reset();
    auto deletion = HourDeletion::Take(hour, hour);
    ASSERT_TRUE(deletion);

    // A user that comes while the hour is being deleted is counted here and
    // marked once the deletion is over and it registers again.
    auto during = std::make_unique<FolderInUseRegistration>(listed, hour);
    deletion.reset();
    auto after = std::make_unique<FolderInUseRegistration>(listed, hour);
    EXPECT_FALSE(HourDeletion::Take(hour, hour));
    during.reset();
    after.reset();
    EXPECT_TRUE(HourDeletion::Take(hour, hour));
    // A key that names no hour of a recording tree is never refused.
    EXPECT_FALSE(HourMarkPlaceOf("/srv/elsewhere"));
}

}  // namespace
}  // namespace orvale::recorder
