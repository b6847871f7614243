// A playback medium's callouts: every call into the host (a frame, a final
// header, an answer) is made with the medium's lock lent out, by one thread
// at a time, and the final headers owed meanwhile follow when it returns.
#include <chrono>
#include <mutex>
#include <thread>

#include "common/Log.h"
#include "recorder/playback/PlaybackMediaImpl.h"

namespace orvale::recorder {

using common::kLogError;

bool PlaybackMediaImpl::InCallout() {
    return calloutDepth_ > 0;
}

bool PlaybackMediaImpl::CalloutElsewhere() const {
    return calloutOwner_ != std::thread::id() && calloutOwner_ != std::this_thread::get_id();
}

void PlaybackMediaImpl::AwaitOtherCallout() {
    while (CalloutElsewhere()) {
        const uint64_t seen = calloutEnds_.load();
        const int depth = mutex_.ReleaseAll();
        {
            std::unique_lock lock(calloutSignal_.mutex);
            calloutSignal_.landed.wait_for(lock, std::chrono::milliseconds(10),
                                           [&] { return calloutEnds_.load() != seen; });
        }
        mutex_.Reacquire(depth);
    }
}

bool PlaybackMediaImpl::AwaitCalloutsIfFree() {
    if (mutex_.HeldHere()) return true;  // the outermost caller waits
    if (InCallout()) {
        std::lock_guard lock(mutex_);
        return !CalloutElsewhere();
    }
    OutsideLock lock(*this);
    AwaitOtherCallout();
    return true;
}

void PlaybackMediaImpl::FlushOwed() {
    // A thread calling out sends them when its callout ends (this one's
    // outer callout included).
    if (owed_.empty() || calloutOwner_ != std::thread::id()) return;
    calloutOwner_ = std::this_thread::get_id();
    EndCallout();
}

void PlaybackMediaImpl::EndCallout() {
    while (!owed_.empty()) {
        OwedHeader owed = std::move(owed_.front());
        owed_.pop_front();
        if (muted_ || !owed.callback || !*owed.callback) continue;
        const int depth = mutex_.Lend();
        ++calloutDepth_;
        try {
            (*owed.callback)(&owed.header, 0, nullptr);
        } catch (...) {
            // A final header is the last call: what it throws ends nothing more.
        }
        --calloutDepth_;
        mutex_.TakeBack(depth);
    }
    calloutOwner_ = std::thread::id();
    {
        std::lock_guard lock(calloutSignal_.mutex);
        ++calloutEnds_;
    }
    calloutSignal_.landed.notify_all();
}

void PlaybackMediaImpl::CallData(playback_media_header_s& header, long size, const uint8_t* data) {
    // The callback may replace the medium's callback; this call keeps its own.
    const std::shared_ptr<OpenMediaCallback> callback = dataCallback_;
    if (!callback || !*callback || retired_ || muted_) return;
    if (CalloutElsewhere()) {
        const uint64_t generation = generation_;
        AwaitOtherCallout();
        if (generation != generation_) return;  // what it was to show is gone
    }
    CallOut([&] { (*callback)(&header, size, const_cast<unsigned char*>(data)); });
}

void PlaybackMediaImpl::StopAfterException(const char* what) {
    OLOG(kLogError) << "MID[" << mediaId_ << "], Exception: " << what;
    finalHeaderSent_ = true;  // the callbacks are not called again
    StopReading();
}

}  // namespace orvale::recorder
