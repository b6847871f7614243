// Settings, removal of a channel's data and the overwrite step.
#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/Time.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/HourLocks.h"
#include "recorder/storage/OldestHours.h"
#include "recorder/store/HourFileName.h"

namespace orvale::recorder {

namespace fs = std::filesystem;
using common::kLogDebug;
using common::kLogError;
using common::kLogInfo;

void Channel::SetRetentionPeriod(uint32_t period) {
    ExclusiveLock lock(mutex_);
    OLOG(kLogInfo) << "CH[" << id_ << "], RetentionPeriod = " << period;
    retentionPeriod_.store(period);
}

uint32_t Channel::GetRetentionPeriod() const {
    return retentionPeriod_.load();
}

void Channel::SetUseOverwrite(bool useOverwrite) {
    ExclusiveLock lock(mutex_);
    OLOG(kLogInfo) << "CH[" << id_ << "], useOverwrite  = " << (useOverwrite ? 1 : 0);
    useOverwrite_.store(useOverwrite);
    overwriteMargin_.store(useOverwrite ? kOverwriteMargin : 0);
}

void Channel::RemoveAllMediaData() {
    ExclusiveLock lock(mutex_);
    OLOG(kLogInfo) << "CH[" << id_ << "], Remove All Media Data";
    Drives drives;
    recordedDrives_->Values(drives);
    for (const auto& drive : drives) {
        try {
            drive->RemoveChannel(id_);
        } catch (const std::exception& e) {
            OLOG(kLogError) << "CH[" << id_ << "], Failed to remove media data. Drive("
                            << drive->GetName() << ") Exception: " << e.what();
        }
    }
    recordedDrives_->Clear();
}

void Channel::ReleaseReservedSpace() {
    ExclusiveLock lock(mutex_);
    Drives drives;
    recordedDrives_->Values(drives);
    writableDrives_->Values(drives);
    {
        std::lock_guard current(currentMutex_);
        if (currentDrive_) drives.push_back(currentDrive_);
        currentDrive_.reset();
    }
    for (const auto& drive : drives) drive->Reservations().Release(id_);
}

bool Channel::RoomForFile(const Drives& drives, int64_t requiredSize) const {
    return std::any_of(drives.begin(), drives.end(), [&](const std::shared_ptr<Drive>& drive) {
        return SizeOnDrive(*drive, requiredSize) > 0;
    });
}

int Channel::RemoveHourUnlessKept(
    const Drives& drives, int64_t hour,
    const std::vector<std::shared_ptr<FolderInUseContainer>>& others) {
    ExclusiveLock lock(mutex_);
    // A recorder closes its writers before it asks to overwrite, so the
    // folder-in-use count does not always guard the hour it writes. A
    // channel that stopped recording keeps no hour this way.
    const int64_t writing = writingHour_.load();
    if (recording_ && writing != 0 && hour >= writing) return 0;
    int removed = 0;
    for (const auto& drive : drives) {
        const fs::path path = drive->GetHourPath(id_, hour);
        if (path.empty()) continue;
        const std::string key = drive->GetHourKey(id_, hour);
        if (folders_->IsInUse(key)) continue;
        if (std::any_of(others.begin(), others.end(),
                        [&key](const auto& folders) { return folders->IsInUse(key); })) {
            continue;
        }
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        // Another process's writer or reader may hold the hour: kept over the removal.
        const auto deletion = HourDeletion::Take(key, path);
        if (!deletion) continue;
        OLOG(kLogDebug) << "Delete Folder of firset day. Path = " << path;
        drive->RemoveHour(id_, hour);
        drive->RemoveEmptyFolder(id_, hour);
        ++removed;
    }
    return removed;
}

namespace {

// The objects of each channel id of the directory, this channel's own
// first; the first of an id deletes its hours.
std::map<std::string, std::vector<std::shared_ptr<Channel>>> ChannelsById(
    const std::shared_ptr<Channel>& self, const std::shared_ptr<ChannelDirectory>& directory) {
    std::map<std::string, std::vector<std::shared_ptr<Channel>>> byId;
    byId[self->GetId()].push_back(self);
    if (!directory) return byId;
    for (auto& channel : directory->Channels()) {
        if (channel != self) byId[channel->GetId()].push_back(std::move(channel));
    }
    return byId;
}

}  // namespace

int Channel::DeleteOldestHours(int64_t recordingTime, int64_t requiredSize, bool backFill) {
    const Drives drives = HealthyWritableDrives();
    if (drives.empty() || RoomForFile(drives, requiredSize)) return 0;
    const auto byId = ChannelsById(shared_from_this(), directory_);
    std::vector<std::string> ids;
    ids.reserve(byId.size());
    for (const auto& [id, objects] : byId) ids.push_back(id);
    // The hour now running stays, and every later one.
    const int64_t nowHour = HourStart(clock_());
    int removed = 0;
    int64_t first = 0;
    int64_t last = 0;
    try {
        OldestHours hours(ids, drives);
        while (!RoomForFile(drives, requiredSize)) {
            const auto hour = hours.Next();
            if (!hour || hour->time >= nowHour) break;
            const int64_t asked = HourStart(recordingTime);
            if (hour->channelId == id_ &&
                (hour->time == asked || (!backFill && hour->time > asked))) {
                continue;
            }
            const auto& objects = byId.at(hour->channelId);
            std::vector<std::shared_ptr<FolderInUseContainer>> others;
            for (size_t i = 1; i < objects.size(); ++i) others.push_back(objects[i]->GetFolders());
            const int gone = objects.front()->RemoveHourUnlessKept(drives, hour->time, others);
            if (gone == 0) continue;
            if (removed == 0) first = hour->time;
            last = hour->time;
            removed += gone;
        }
    } catch (const fs::filesystem_error& e) {
        OLOG(kLogError) << "CH[" << id_
                        << "], Failed to delete a media file. Exception: " << e.what()
                        << ", time: " << common::TimeText(last);
    } catch (const std::exception& e) {
        OLOG(kLogError) << "Failed to delete a media file. Exception: " << e.what()
                        << ", time: " << common::TimeText(last);
    }
    if (removed > 0) {
        OLOG(kLogInfo) << "CH[" << id_ << "], Overwrite removed " << removed
                       << " hour folders from " << common::TimeText(first) << " to "
                       << common::TimeText(last);
    }
    return removed;
}

}  // namespace orvale::recorder
