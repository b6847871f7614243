// A playback medium's lock: recursive, and able to be let go of entirely by
// its holder for a while and taken back at the same depth. A medium calls
// its host's callbacks with its lock let go that way, at whatever depth the
// call was reached (a stop inside a retire, a step inside a process), so that
// a callback that calls the engine never waits for a lock while it holds one.
//
// Invariants: `depth_` and `owner_` change only on the holding thread; a
// thread that is not the owner reads `owner_` only to learn that it is not
// the owner.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace orvale::recorder {

class MediumLock {
  public:
    void lock() {
        if (HeldHere()) {
            ++depth_;
            return;
        }
        mutex_.lock();
        Own(1);
    }
    bool try_lock() {
        if (HeldHere()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        Own(1);
        return true;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(std::thread::id());
        mutex_.unlock();
    }
    bool HeldHere() const { return owner_.load() == std::this_thread::get_id(); }

    // Lets go of every level this thread holds; returns them for Reacquire.
    int ReleaseAll() {
        const int depth = depth_;
        depth_ = 0;
        owner_.store(std::thread::id());
        mutex_.unlock();
        return depth;
    }
    void Reacquire(int depth) {
        mutex_.lock();
        Own(depth);
    }

  private:
    void Own(int depth) {
        owner_.store(std::this_thread::get_id());
        depth_ = depth;
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

}  // namespace orvale::recorder
