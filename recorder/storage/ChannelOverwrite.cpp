// Settings, removal of a channel's data and the overwrite step.
#include <algorithm>
#include <climits>
#include <ctime>
#include <exception>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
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

int64_t Channel::KeepsFrom() const {
    // A recorder closes its writers before it asks to overwrite, so the
    // folder-in-use count does not always guard the hour it writes. A
    // channel that stopped recording keeps no hour this way.
    const int64_t writing = writingHour_.load();
    return recording_ && writing != 0 ? writing : INT64_MAX;
}

int Channel::RemoveHourUnlessKept(const Drives& drives, int64_t hour,
                                  const std::vector<std::shared_ptr<Channel>>& sameId) {
    // Every object of the id held exclusively, in address order (no other
    // code holds two channel locks): no finder, listing or writer request of
    // the id runs meanwhile, whichever object it went through.
    std::vector<Channel*> objects{this};
    for (const auto& other : sameId) {
        if (other && other.get() != this) objects.push_back(other.get());
    }
    std::sort(objects.begin(), objects.end());
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
    std::list<ExclusiveLock> locks;
    for (Channel* object : objects) locks.emplace_back(object->mutex_);
    for (const Channel* object : objects) {
        if (hour >= object->KeepsFrom()) return 0;
    }
    int removed = 0;
    for (const auto& drive : drives) {
        const fs::path path = drive->GetHourPath(id_, hour);
        if (path.empty()) continue;
        const std::string key = drive->GetHourKey(id_, hour);
        if (std::any_of(objects.begin(), objects.end(),
                        [&key](const Channel* object) { return object->folders_->IsInUse(key); })) {
            continue;
        }
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        // Another process's writer or reader may hold the hour: kept over the removal.
        const auto deletion = HourDeletion::Take(key, path);
        if (!deletion) continue;
        OLOG(kLogDebug) << "Delete Folder of firset day. Path = " << path;
        // One hour that cannot go ends nothing: the step goes on with the
        // next.
        try {
            drive->RemoveHour(id_, hour);
            drive->RemoveEmptyFolder(id_, hour);
            ++removed;
        } catch (const std::exception& e) {
            OLOG(kLogError) << "CH[" << id_
                            << "], Failed to delete a media file. Exception: " << e.what()
                            << ", time: " << common::TimeText(hour);
        }
    }
    return removed;
}

namespace {

// The objects of each channel id of the directory, this channel's own
// first.
std::map<std::string, std::vector<std::shared_ptr<Channel>>> ChannelsById(
    const std::shared_ptr<Channel>& self, const std::shared_ptr<ChannelDirectory>& directory) {
    std::map<std::string, std::vector<std::shared_ptr<Channel>>> byId;
    byId[self->GetId()].push_back(self);
    for (auto& channel : directory->Channels()) {
        if (channel != self) byId[channel->GetId()].push_back(std::move(channel));
    }
    return byId;
}

}  // namespace

int Channel::DeleteOldestHours(int64_t recordingTime, int64_t requiredSize, bool backFill,
                               bool evenWithRoom) {
    const Drives drives = HealthyWritableDrives();
    if (drives.empty() || (!evenWithRoom && RoomForFile(drives, requiredSize))) return 0;
    const auto byId = ChannelsById(shared_from_this(), directory_);
    std::vector<std::string> allIds;
    allIds.reserve(byId.size());
    for (const auto& [id, objects] : byId) allIds.push_back(id);
    std::vector<std::string> ids = allIds;
    bool readAfresh = false;
    auto& known = directory_->Hours();
    const int64_t now = clock_();
    // The hour now running stays, and every later one.
    const int64_t nowHour = HourStart(now);
    const int64_t asked = HourStart(recordingTime);
    int removed = 0;
    int hoursRemoved = 0;
    int64_t first = 0;
    int64_t last = 0;
    std::optional<OldestHours::Hour> hour;
    // Until a drive has room; asked even with room, until one hour went.
    auto wanted = [&] {
        return (evenWithRoom && hoursRemoved == 0) || !RoomForFile(drives, requiredSize);
    };
    try {
        while (wanted()) {
            hour = known.Next(ids, drives, hour, now);
            if (!hour || hour->time >= nowHour) {
                // Out of the hours known: once, read them afresh (another
                // process may have made some) and walk again.
                if (readAfresh) break;
                readAfresh = true;
                known.Forget(allIds, drives);
                ids = allIds;
                hour.reset();
                continue;
            }
            const auto& objects = byId.at(hour->channelId);
            // A channel keeps the hour it writes and every later one, and so
            // does the asker from the hour it asks for (a back-fill: that hour
            // alone): its later hours are not looked at any more.
            int64_t keepsFrom = INT64_MAX;
            for (const auto& object : objects) keepsFrom = std::min(keepsFrom, object->KeepsFrom());
            if (hour->channelId == id_ && !backFill) keepsFrom = std::min(keepsFrom, asked);
            if (hour->time >= keepsFrom) {
                ids.erase(std::find(ids.begin(), ids.end(), hour->channelId));
                continue;
            }
            if (hour->channelId == id_ && hour->time == asked) continue;
            const int gone = objects.front()->RemoveHourUnlessKept(drives, hour->time, objects);
            for (const auto& drive : drives) {
                std::error_code error;
                if (!fs::exists(drive->GetHourPath(hour->channelId, hour->time), error)) {
                    known.Gone(hour->channelId, drive->GetName(), hour->time);
                }
            }
            if (gone == 0) continue;
            if (removed == 0) first = hour->time;
            last = hour->time;
            removed += gone;
            ++hoursRemoved;
        }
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
