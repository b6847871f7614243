/*
 * Loads the channel's recorded seconds from the engine one hour at a time, on the first question
 * about any second of that hour. They go into a per-second table and a first/last span per data
 * file, and Holds, StoredAs and MetadataFree all answer from these tables.
 */
#include "converter/RecordedSeconds.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "converter/ConversionWorker.h"
#include "converter/FileStream.h"

namespace orvale::converter {
namespace {

constexpr int64_t kHour = 3600;

}  // namespace

const recorder::recorded_second_s* RecordedSeconds::Find(uint32_t second) {
    // Start of the second's hour: 7300 gives 7300 - 100 = 7200.
    const int64_t hour = int64_t{second} - int64_t{second} % kHour;
    // insert reports true only the first time, so each hour is asked once, even when the engine
    // finds nothing or fails.
    if (hoursRead_.insert(hour).second) {
        std::vector<recorder::recorded_second_s> found;
        std::string channel = channel_;
        engine_.GetRecordedSeconds(channel, hour, found);
        for (recorder::recorded_second_s& entry : found) {
            const auto [span, added] = spans_.try_emplace(entry.dataFile, entry.time, entry.time);
            span->second.first = std::min(span->second.first, entry.time);
            span->second.second = std::max(span->second.second, entry.time);
            // emplace keeps the first entry for a time already present.
            seconds_.emplace(entry.time, std::move(entry));
        }
    }
    const auto it = seconds_.find(second);
    return it == seconds_.end() ? nullptr : &it->second;
}

bool RecordedSeconds::Holds(uint32_t second) {
    return Find(second) != nullptr || Spanned(second);
}

bool RecordedSeconds::Spanned(uint32_t second) const {
    return std::any_of(spans_.begin(), spans_.end(), [second](const auto& span) {
        return span.second.first <= second && second <= span.second.second;
    });
}

// A stored key frame that cannot be read back holds nothing that plays: the
// second may be stored again.
bool RecordedSeconds::StoredAs(uint32_t second, std::span<const uint8_t> keyFrame) {
    const recorder::recorded_second_s* stored = Find(second);
    if (stored == nullptr) {
        if (Spanned(second)) return false;  // no earlier run of these files put it there
        own_.insert(second);
        return true;
    }
    FileStream file(stored->dataFile);
    std::vector<uint8_t> bytes(stored->keyFrameSize);
    // Both lengths are compared, so a key frame of another size differs.
    const bool same = !file.IsOpen() || !file.ReadAt(stored->keyFrameOffset, bytes) ||
                      std::equal(bytes.begin(), bytes.end(), keyFrame.begin(), keyFrame.end());
    if (same) own_.insert(second);
    return same;
}

bool RecordedSeconds::MetadataFree(uint32_t second) {
    if (!Holds(second)) return true;
    // std::exchange empties weighAll_ before the call, so the weighing runs at most once; it fills
    // own_ and kept_ before kept_ is looked at.
    if (!Weighed(second) && weighAll_) std::exchange(weighAll_, nullptr)(*this);
    return kept_.count(second) == 0;
}

}  // namespace orvale::converter
