#include "recorder/storage/HourHold.h"

#include <algorithm>
#include <exception>

#include "common/Log.h"
#include "recorder/storage/Channel.h"
#include "recorder/store/HourFileName.h"

namespace orvale::recorder {

namespace {

constexpr int64_t kHour = 3600;

}  // namespace

bool HourHold::HoldRange(const Channel& channel, int64_t from, int64_t to, bool wait) {
    HourHold next;
    const bool locked = next.AddRange(channel, from, to, wait);
    held_.swap(next.held_);
    return locked;
}

bool HourHold::AddRange(const Channel& channel, int64_t from, int64_t to, bool wait) {
    if (to < from) return true;
    const std::string id = channel.GetId();
    // Under the channel's lock (when it was had): an overwrite step deletes
    // an hour before the look or not at all.
    return channel.VisitRecordedDrives(
        [&](const Channel::Drives& drives) {
            for (const auto& drive : drives) {
                try {
                    // Only the hours the drive holds: a range far beyond the
                    // recording costs nothing.
                    const int64_t oldest = drive->GetOldestTime(id);
                    if (oldest == 0) continue;
                    const int64_t last = std::min(HourStart(to), drive->GetNewestTime(id));
                    for (int64_t hour = std::max(HourStart(from), oldest); hour <= last;
                         hour += kHour) {
                        AddKey(channel.GetFolders(), drive->GetHourKey(id, hour));
                    }
                } catch (const std::exception& e) {
                    OLOG(common::kLogError)
                        << "CH[" << id << "], Failed to hold the hours of a range. Drive["
                        << drive->GetName() << "] Exception: " << e.what();
                }
            }
        },
        wait);
}

void HourHold::AddKey(const std::shared_ptr<FolderInUseContainer>& folders,
                      const std::string& key) {
    if (key.empty() || held_.count(key) != 0) return;
    held_.emplace(key, std::make_unique<FolderInUseRegistration>(folders, key));
}

}  // namespace orvale::recorder
