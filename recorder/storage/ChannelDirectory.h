// The channels of one engine, for the overwrite step: a channel short of
// room deletes the oldest hours on its drives whichever channel recorded
// them, and reaches that channel's lock and folder-in-use container here.
//
// Holds the channels weakly (a channel the engine dropped leaves by
// itself); one id may have two objects for a while (the catalogue's and the
// one kept for recordings found on a drive): ObjectsOf gives them all, and
// an hour of that id is deleted under the locks of all of them.
//
// It also keeps what the overwrite step shares between channels: the
// recorded hours it walks (OldestHours), and the turns of overwriting on
// each drive. An overwriting request takes the turn of every writable drive
// of its channel (TakeOverwriteTurns) and keeps it while it deletes and
// makes its file, so that the room one request's deletion frees goes to
// that request, not to another overwriting request that deletes nothing.
//
// Thread-safe. LOCK ORDER: the overwrite turns, in ascending drive name,
// before any channel lock; `mutex_` and the hours' own lock are leaves: no
// channel is called under them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/storage/OldestHours.h"

namespace orvale::recorder {

class Channel;

class ChannelDirectory {
  public:
    using Turns = std::vector<std::unique_lock<std::mutex>>;

    void Add(const std::shared_ptr<Channel>& channel);
    // The channels still alive, in the order they joined.
    std::vector<std::shared_ptr<Channel>> Channels() const;

    // Waits for and takes the overwrite turn of each drive named; the turns
    // are held while the result lives.
    Turns TakeOverwriteTurns(std::vector<std::string> driveNames);

    OldestHours& Hours() { return hours_; }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::weak_ptr<Channel>> channels_;
    std::map<std::string, std::shared_ptr<std::mutex>> turns_;  // by drive name
    OldestHours hours_;
};

}  // namespace orvale::recorder
