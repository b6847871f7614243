// Keeps hours of one channel in use in the channel's folder-in-use
// container, so that overwrite passes them by: the hours a playback medium
// or an export covers, the hours an ARB recorder writes into. An hour is
// held on each recorded drive that holds it when it is asked for, or by the
// key a writer of it registers. What the container counts is marked for
// the other processes too (HourLocks.h), so their overwrite passes the
// held hours by as well.
//
// One owner calls it, under the owner's own lock. A range is registered
// under the channel's lock (shared), then the container's: no overwrite
// step runs between the look at the drives and the registration. What it
// holds goes with Clear or the object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "recorder/storage/FolderInUseContainer.h"

namespace orvale::recorder {

class Channel;

class HourHold {
  public:
    HourHold() = default;
    HourHold(const HourHold&) = delete;
    HourHold& operator=(const HourHold&) = delete;

    // Holds instead what it held the hours of [from, to] that the channel's
    // recorded drives hold now; the hours held before are let go only once
    // the new ones are held. Without `wait`, a channel held exclusively (an
    // overwrite step under way) is not waited for: the hours are held all
    // the same, but the step may take the one it is at, and false says so.
    bool HoldRange(const Channel& channel, int64_t from, int64_t to, bool wait = true);
    // Holds the hours of [from, to] as well, on each recorded drive; the
    // answer as HoldRange's.
    bool AddRange(const Channel& channel, int64_t from, int64_t to, bool wait = true);
    // Holds the hour folder of this key (HourFolderKey) as well.
    void AddKey(const std::shared_ptr<FolderInUseContainer>& folders, const std::string& key);
    void Clear() { held_.clear(); }
    bool Holds(const std::string& key) const { return held_.count(key) != 0; }

  private:
    std::map<std::string, std::unique_ptr<FolderInUseRegistration>> held_;
};

}  // namespace orvale::recorder
