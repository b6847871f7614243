// What the engine handed out and has taken back: deleted recorders, ARB
// recorders and searchers stay here, stopped and refusing every call, until
// the engine object goes (the playback container keeps its retired media
// the same way). A host may still hold a pointer it was given; a call
// through it must reach live memory, never freed memory. Each object lets go
// of its buffers when it is retired, so what stays is small.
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
