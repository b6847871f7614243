// The shells of what the engine handed out (HandedOut.h): one per recorder,
// ARB recorder, playback medium and searcher ever made, kept until the engine
// object goes, since a host may still call through a pointer it kept. The
// objects themselves are not kept here: each goes with its delete, so what
// stays per delete is its shell (tens of bytes).
//
// Its mutex is a leaf lock: nothing is called while it is held.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orvale::recorder {

class Graveyard {
  public:
    void Keep(std::shared_ptr<void> object) {
        if (!object) return;
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(object));
    }

    size_t Size() const {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

    // The engine's last step; the objects are released outside the lock.
    void Clear() {
        std::vector<std::shared_ptr<void>> kept;
        {
            std::lock_guard lock(mutex_);
            kept.swap(kept_);
        }
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace orvale::recorder
