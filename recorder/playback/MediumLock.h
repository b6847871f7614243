// A playback medium's lock: recursive, and able to be let go of entirely by
// its holder for a while and taken back at the same depth. A medium calls
// its host's callbacks with its lock let go that way, at whatever depth the
// call was reached (a stop inside a retire, a step inside a process), so that
// a callback that calls the engine never waits for a lock while it holds one.
//
// A lock let go for a callout is lent, not given up: until the lender takes
// it back, another thread's lock() waits (try_lock() fails) rather than
// slipping in. Otherwise a caller's slow open or seek taken in that window
// would hold the lender (the playback timer, which drives every medium) on
// its way back. Only a thread that holds no other engine lock waits (the
// callout may be waiting for that very lock), and only so long
// (kLenderPatience): a callback that itself waits for a thread wanting this
// lock (a host lock held around an engine call) costs that much, never a
// deadlock.
//
// Invariants: `depth_`, `owner_` and `lends_` change only on the holding
// thread; `lentTo_` is set and cleared with the mutex held. A thread that is
// not the owner reads `owner_` only to learn that it is not the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvale::recorder {

class MediumLock {
  public:
    static constexpr std::chrono::milliseconds kLenderPatience{100};

    void lock() {
        if (HeldHere()) {
            ++depth_;
            return;
        }
        Acquire();
        Own(1);
    }
    bool try_lock() {
        if (HeldHere()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        if (LentElsewhere()) {
            mutex_.unlock();
            return false;
        }
        Own(1);
        return true;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(std::thread::id());
        --heldHere_;
        mutex_.unlock();
    }
    bool HeldHere() const { return owner_.load() == std::this_thread::get_id(); }

    // The playback container's lock, as this thread takes and lets go of it.
    static void NoteOtherLock(int delta) { heldHere_ += delta; }

    // Lets go of every level this thread holds; returns them for Reacquire.
    int ReleaseAll() {
        const int depth = depth_;
        depth_ = 0;
        owner_.store(std::thread::id());
        --heldHere_;
        mutex_.unlock();
        return depth;
    }
    void Reacquire(int depth) {
        Acquire();
        Own(depth);
    }

    // As ReleaseAll and Reacquire, for a callout: the lock stays this
    // thread's to take back first.
    int Lend() {
        ++lends_;
        lentTo_.store(std::this_thread::get_id());
        return ReleaseAll();
    }
    void TakeBack(int depth) {
        mutex_.lock();
        Own(depth);
        if (--lends_ != 0) return;
        {
            std::lock_guard lock(returnedMutex_);
            lentTo_.store(std::thread::id());
        }
        returned_.notify_all();
    }

  private:
    void Own(int depth) {
        owner_.store(std::this_thread::get_id());
        depth_ = depth;
        ++heldHere_;
    }
    bool LentElsewhere() const {
        const std::thread::id lentTo = lentTo_.load();
        return lentTo != std::thread::id() && lentTo != std::this_thread::get_id();
    }
    // The mutex, once no other thread's callout has it lent (or once the
    // patience is spent). A thread holding another engine lock takes it as
    // it stands.
    void Acquire() {
        if (heldHere_ != 0) {
            mutex_.lock();
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + kLenderPatience;
        for (;;) {
            if (LentElsewhere()) {
                std::unique_lock lock(returnedMutex_);
                returned_.wait_until(lock, giveUp, [this] { return !LentElsewhere(); });
            }
            mutex_.lock();
            if (!LentElsewhere() || std::chrono::steady_clock::now() >= giveUp) return;
            mutex_.unlock();
        }
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::atomic<std::thread::id> lentTo_{};
    int lends_ = 0;
    std::mutex returnedMutex_;  // only to wait for a lend's end
    std::condition_variable returned_;
    // Engine locks this thread holds: the container's and media's, each
    // counted once however deep.
    static inline thread_local int heldHere_ = 0;
};

}  // namespace orvale::recorder
