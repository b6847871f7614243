/*
 * Keeps the process-wide write interval for every pacer in one atomic, read and set with relaxed
 * ordering.
 */
#include "recorder/recording/WritePacer.h"

#include <algorithm>
#include <atomic>

namespace orvale::recorder {
namespace {

std::atomic<uint32_t> interval{WritePacer::kDefaultInterval};

}  // namespace

void WritePacer::SetInterval(uint32_t seconds) {
    // Values below 2 become 2.
    interval.store(std::max<uint32_t>(seconds, 2), std::memory_order_relaxed);
}

uint32_t WritePacer::Interval() {
    return interval.load(std::memory_order_relaxed);
}

}  // namespace orvale::recorder
