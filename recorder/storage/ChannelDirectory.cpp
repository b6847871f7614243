/*
 * Keeps a list of channels held by weak pointer and a table of one mutex per drive name, both
 * guarded by mutex_. Add and Channels touch only the list. TakeOverwriteTurns makes a drive's turn
 * mutex on first use and locks the turns only after mutex_ is released, so waiting for a turn
 * never blocks the list.
 */
#include "recorder/storage/ChannelDirectory.h"

#include <algorithm>

namespace orvale::recorder {

void ChannelDirectory::Add(const std::shared_ptr<Channel>& channel) {
    if (!channel) return;
    std::lock_guard lock(mutex_);
    for (const auto& known : channels_) {
        // An expired entry locks to null and never matches, so a channel is listed at most once.
        if (known.lock() == channel) return;
    }
    channels_.push_back(channel);
}

std::vector<std::shared_ptr<Channel>> ChannelDirectory::Channels() const {
    std::vector<std::shared_ptr<Channel>> alive;
    std::lock_guard lock(mutex_);
    // Channels the engine let go are forgotten on the way.
    channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                   [&alive](const std::weak_ptr<Channel>& weak) {
                                       auto channel = weak.lock();
                                       if (!channel) return true;
                                       alive.push_back(std::move(channel));
                                       return false;
                                   }),
                    channels_.end());
    return alive;
}

ChannelDirectory::Turns ChannelDirectory::TakeOverwriteTurns(std::vector<std::string> driveNames) {
    // Sorting gives the ascending lock order, and dropping duplicates keeps one std::mutex from
    // being locked twice by the same thread.
    std::sort(driveNames.begin(), driveNames.end());
    driveNames.erase(std::unique(driveNames.begin(), driveNames.end()), driveNames.end());
    std::vector<std::shared_ptr<std::mutex>> mutexes;
    {
        std::lock_guard lock(mutex_);
        for (const auto& name : driveNames) {
            auto& turn = turns_[name];
            if (!turn) turn = std::make_shared<std::mutex>();
            mutexes.push_back(turn);
        }
    }
    // The mutexes live in turns_ as long as the directory, which outlives
    // every request of its channels.
    Turns turns;
    for (const auto& turn : mutexes) turns.emplace_back(*turn);
    return turns;
}

}  // namespace orvale::recorder
