// The recorded hours of several channels on several drives, oldest first:
// the order in which the overwrite step offers hours for deletion, whichever
// channel recorded them. Ties go by channel id, then drive name.
//
// Each channel's folders on a drive are read one day at a time, as the walk
// gets there, so that a store kept for months is not listed whole for an
// overwrite that needs a few hours. Hours removed or added while the walk
// runs may or may not be seen; a removed one is offered at most once and
// removing it again does nothing. Not thread-safe: one walk, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "recorder/storage/Drive.h"

namespace orvale::recorder {

class OldestHours {
  public:
    struct Hour {
        int64_t time = 0;  // the hour's start
        std::string channelId;
        std::shared_ptr<Drive> drive;
    };

    OldestHours(const std::vector<std::string>& channelIds,
                const std::vector<std::shared_ptr<Drive>>& drives);

    // The oldest hour not offered yet; empty when none is left. A folder
    // that cannot be read throws std::filesystem::filesystem_error.
    std::optional<Hour> Next();

  private:
    // One channel's hours on one drive, read a day at a time.
    struct Source {
        std::string channelId;
        std::shared_ptr<Drive> drive;
        std::vector<int64_t> days;
        size_t nextDay = 0;
        std::vector<int64_t> hours;  // of the day being walked
        size_t nextHour = 0;

        // Moves on to the next day holding hours; false when none is left.
        bool Fill();
        int64_t Front() const { return hours[nextHour]; }
    };
    struct Later {
        bool operator()(const Source* a, const Source* b) const;
    };

    void Push(Source* source);

    std::vector<std::unique_ptr<Source>> sources_;
    bool started_ = false;
    std::priority_queue<Source*, std::vector<Source*>, Later> queue_;
};

}  // namespace orvale::recorder
