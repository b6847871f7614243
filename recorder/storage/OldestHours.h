// What the overwrite step knows of the recorded hours of an engine's
// channels: per channel and drive, the hours of its oldest days, kept from
// one step to the next, so that a step costs the same whatever the drives
// hold. It offers hours oldest first, whichever channel recorded them; ties
// go by channel id, then drive name.
//
// A channel's hours on a drive are learnt a day at a time, when a walk
// needs a later one (the first step after a start reads one day per channel
// and drive). Invariant of each (channel, drive): `hours` holds every hour
// of the days up to `listedThrough` that was on the drive when its day was
// read, plus those this process made since (Made), minus those removed
// (Gone). An hour removed by another way is still offered until a removal
// finds it gone; hours made by another way (another process) in a day
// already read are learnt when the channel's hours on that drive are read
// afresh: every kRelearnSeconds, and whenever a step ran out of the hours
// it knew (Forget).
//
// Thread-safe; `mutex_` is a leaf: under it only folders are read (Drive
// takes no lock for that).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "recorder/storage/Drive.h"

namespace orvale::recorder {

class OldestHours {
  public:
    static constexpr int64_t kRelearnSeconds = 600;

    struct Hour {
        int64_t time = 0;  // the hour's start
        std::string channelId;
        std::shared_ptr<Drive> drive;
    };

    // The oldest hour of `channelIds` on `drives` that comes after `after`
    // (all of them without it); empty when none is left. `now` (seconds)
    // ages what was learnt. A folder that cannot be read is logged, and the
    // hours of that channel and drive beyond it are left out until they are
    // read afresh.
    std::optional<Hour> Next(const std::vector<std::string>& channelIds,
                             const std::vector<std::shared_ptr<Drive>>& drives,
                             const std::optional<Hour>& after, int64_t now);
    // This process made the hour of `time` of the channel on `drive`.
    void Made(const std::string& channelId, const std::shared_ptr<Drive>& drive, int64_t time);
    // The hour is no longer on the drive.
    void Gone(const std::string& channelId, const std::string& driveName, int64_t time);
    // Forgets what was learnt of the channels on the drives: read afresh
    // when next needed.
    void Forget(const std::vector<std::string>& channelIds,
                const std::vector<std::shared_ptr<Drive>>& drives);

  private:
    struct Source {
        std::shared_ptr<Drive> drive;
        std::set<int64_t> hours;
        int64_t listedThrough = -1;  // the last day read; -1 before the first
        bool complete = false;       // no later day held an hour when looked
        int64_t learntAt = 0;
    };
    using Key = std::pair<std::string, std::string>;  // channel id, drive name

    Source& SourceOf(const std::string& channelId, const std::shared_ptr<Drive>& drive,
                     int64_t now);
    // Reads the next day of the source; false when there is none.
    bool LearnNextDay(const std::string& channelId, Source& source);

    std::mutex mutex_;
    std::map<Key, Source> sources_;
};

}  // namespace orvale::recorder
