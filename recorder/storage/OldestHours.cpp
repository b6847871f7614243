/*
 * Keeps, per channel and drive, a sorted set of hour starts filled a day at a time, and merges all
 * the sets into one walk ordered by time, channel id, then drive name. Next takes each pair's
 * Source through SourceOf, which starts it afresh when stale or on a new folder. It then looks for
 * the pair's first hour past the cursor, reading later days with LearnNextDay only while none is
 * known. Made, Gone and Forget keep the sets in step with what the writers and the removal step
 * do, under the same mutex.
 */
#include "recorder/storage/OldestHours.h"

#include <climits>
#include <exception>
#include <tuple>

#include "common/Log.h"

namespace orvale::recorder {

using common::kLogError;

OldestHours::Source& OldestHours::SourceOf(const std::string& channelId,
                                           const std::shared_ptr<Drive>& drive, int64_t now) {
    // A new pair's Source starts with learntAt 0, so at now 1000 it is reset and stamped 1000.
    Source& source = sources_[Key(channelId, drive->GetName())];
    // A drive made anew on another folder, or what was learnt long ago
    // (another process may have recorded since), is read afresh.
    const bool otherFolder = source.drive && source.drive->GetRootPath() != drive->GetRootPath();
    // A clock that went back also resets: learnt at 1000, now 900.
    if (otherFolder || now - source.learntAt >= kRelearnSeconds || now < source.learntAt) {
        source = Source{};
        source.learntAt = now;
    }
    source.drive = drive;
    return source;
}

bool OldestHours::LearnNextDay(const std::string& channelId, Source& source) {
    if (source.complete) return false;
    try {
        const auto day = source.drive->FirstDayAfter(channelId, source.listedThrough);
        if (!day) {
            source.complete = true;
            return false;
        }
        source.hours.insert(day->hours.begin(), day->hours.end());
        source.listedThrough = day->day;
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << channelId << "], Failed to list the recorded hours on drive("
                        << source.drive->GetName() << "). Exception: " << e.what();
        // The failing source counts as complete, so later walks skip it until it is read afresh.
        source.complete = true;
        return false;
    }
}

std::optional<OldestHours::Hour> OldestHours::Next(
    const std::vector<std::string>& channelIds, const std::vector<std::shared_ptr<Drive>>& drives,
    const std::optional<Hour>& after, int64_t now) {
    std::lock_guard lock(mutex_);
    std::optional<Hour> oldest;
    for (const auto& id : channelIds) {
        for (const auto& drive : drives) {
            if (!drive) continue;
            Source& source = SourceOf(id, drive, now);
            // The first hour of this source that comes after `after`.
            int64_t from = INT64_MIN;
            const std::string driveName = drive->GetName();
            if (after) {
                const std::string afterDrive = after->drive->GetName();
                const bool laterKey =
                    std::tie(id, driveName) > std::tie(after->channelId, afterDrive);
                // The cursor's own pair and pairs ordered before it need a later time, while pairs
                // after it may offer the same time: with after at 7200 on ("b","d1"), ("c","d1")
                // may give 7200, but ("a","d1") only an hour after 7200.
                from = laterKey ? after->time : after->time + 1;
            }
            auto found = source.hours.lower_bound(from);
            // Days are read only until one holds an hour at or after `from`.
            while (found == source.hours.end() && LearnNextDay(id, source)) {
                found = source.hours.lower_bound(from);
            }
            if (found == source.hours.end()) continue;
            if (!oldest || std::tie(*found, id, driveName) <
                               std::make_tuple(oldest->time, std::cref(oldest->channelId),
                                               oldest->drive->GetName())) {
                oldest = Hour{*found, id, drive};
            }
        }
    }
    return oldest;
}

void OldestHours::Made(const std::string& channelId, const std::shared_ptr<Drive>& drive,
                       int64_t time) {
    if (!drive) return;
    // Rounded down to its hour start: 7265 gives 7200.
    const int64_t hour = time - time % 3600;
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(Key(channelId, drive->GetName()));
    if (found == sources_.end()) return;  // not learnt yet: its day is read when needed
    Source& source = found->second;
    // Only an hour inside the days already read is added: with listedThrough 86400, hours below
    // 172800 go in.
    if (source.listedThrough >= 0 && hour < source.listedThrough + 86400) {
        source.hours.insert(hour);
    } else {
        // A later day: read when the walk gets there.
        source.complete = false;
    }
}

void OldestHours::Gone(const std::string& channelId, const std::string& driveName, int64_t time) {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(Key(channelId, driveName));
    if (found != sources_.end()) found->second.hours.erase(time - time % 3600);
}

void OldestHours::Forget(const std::vector<std::string>& channelIds,
                         const std::vector<std::shared_ptr<Drive>>& drives) {
    std::lock_guard lock(mutex_);
    for (const auto& id : channelIds) {
        for (const auto& drive : drives) {
            if (drive) sources_.erase(Key(id, drive->GetName()));
        }
    }
}

}  // namespace orvale::recorder
