// The channels of one engine, for the overwrite step: a channel short of
// room deletes the oldest hours on its drives whichever channel recorded
// them, and reaches that channel's lock and folder-in-use container here.
//
// Holds the channels weakly (a channel the engine dropped leaves by
// itself); one id may have two objects for a while (the catalogue's and the
// one kept for recordings found on a drive). Thread-safe; `mutex_` is a
// leaf: no channel is called under it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace orvale::recorder {

class Channel;

class ChannelDirectory {
  public:
    void Add(const std::shared_ptr<Channel>& channel);
    // The channels still alive, in the order they joined.
    std::vector<std::shared_ptr<Channel>> Channels() const;

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::weak_ptr<Channel>> channels_;
};

}  // namespace orvale::recorder
