// The shells of what the engine handed out (HandedOut.h): one per recorder,
// ARB recorder, playback medium and searcher ever made, kept until the engine
// object goes, since a host may still call through a pointer it kept. The
// objects themselves are not kept here: each goes with its delete, so what
// stays per delete is its shell (a weak reference: tens of bytes) and its
// entry here.
//
// Its mutex is a leaf lock: nothing is called while it is held.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace orvale::recorder {

class Graveyard {
  public:
    // A new shell, owned here until Clear; the registries name it by its
    // plain pointer.
    template <class Shell, class... Args>
    Shell* Make(Args&&... args) {
        auto shell = std::make_unique<Shell>(std::forward<Args>(args)...);
        std::lock_guard lock(mutex_);
        kept_.emplace_back(shell.get(), [](void* kept) { delete static_cast<Shell*>(kept); });
        return shell.release();
    }

    size_t Size() const {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

    // The engine's last step; the shells are released outside the lock.
    void Clear() {
        std::deque<Kept> kept;
        {
            std::lock_guard lock(mutex_);
            kept.swap(kept_);
        }
    }

  private:
    using Kept = std::unique_ptr<void, void (*)(void*)>;

    mutable std::mutex mutex_;
    // A deque grows without moving what it holds or keeping spare room.
    std::deque<Kept> kept_;
};

}  // namespace orvale::recorder
