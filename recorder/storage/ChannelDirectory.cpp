#include "recorder/storage/ChannelDirectory.h"

#include <algorithm>

namespace orvale::recorder {

void ChannelDirectory::Add(const std::shared_ptr<Channel>& channel) {
    if (!channel) return;
    std::lock_guard lock(mutex_);
    for (const auto& known : channels_) {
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

}  // namespace orvale::recorder
