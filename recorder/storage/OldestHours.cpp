#include "recorder/storage/OldestHours.h"

#include <tuple>

namespace orvale::recorder {

OldestHours::OldestHours(const std::vector<std::string>& channelIds,
                         const std::vector<std::shared_ptr<Drive>>& drives) {
    for (const auto& id : channelIds) {
        for (const auto& drive : drives) {
            if (!drive) continue;
            auto source = std::make_unique<Source>();
            source->channelId = id;
            source->drive = drive;
            sources_.push_back(std::move(source));
        }
    }
}

bool OldestHours::Source::Fill() {
    while (nextHour >= hours.size()) {
        if (nextDay >= days.size()) return false;
        hours = drive->ListHours(channelId, days[nextDay++]);
        nextHour = 0;
    }
    return true;
}

bool OldestHours::Later::operator()(const Source* a, const Source* b) const {
    return std::make_tuple(a->Front(), std::cref(a->channelId), a->drive->GetName()) >
           std::make_tuple(b->Front(), std::cref(b->channelId), b->drive->GetName());
}

void OldestHours::Push(Source* source) {
    if (source->Fill()) queue_.push(source);
}

std::optional<OldestHours::Hour> OldestHours::Next() {
    if (!started_) {
        // Listed at the first call, so that a walk made and never asked
        // reads nothing.
        started_ = true;
        for (const auto& source : sources_) {
            source->days = source->drive->ListDays(source->channelId);
            Push(source.get());
        }
    }
    if (queue_.empty()) return std::nullopt;
    Source* source = queue_.top();
    queue_.pop();
    Hour hour{source->Front(), source->channelId, source->drive};
    ++source->nextHour;
    Push(source);
    return hour;
}

}  // namespace orvale::recorder
