// The hours (track and UTC hour) a recorder found held by another writer,
// another process as a rule: the data file or the hour's database was theirs
// when a writer was asked for. A recorder that takes its times from the
// frames (a conversion) keeps out of such an hour for the rest of its run:
// storing the seconds beside the holder's, once it lets go, would leave the
// hour with two copies of them. Thread-safe; the lock is a leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "recorder/store/HourFileName.h"

namespace orvale::recorder {

class HeldHours {
  public:
    // False when the hour of `time` was noted before.
    bool Note(int32_t trackId, int64_t time) {
        std::lock_guard lock(mutex_);
        return hours_.emplace(trackId, HourStart(time)).second;
    }
    bool Contains(int32_t trackId, int64_t time) const {
        std::lock_guard lock(mutex_);
        return hours_.count({trackId, HourStart(time)}) != 0;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        hours_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::pair<int32_t, int64_t>> hours_;
};

}  // namespace orvale::recorder
