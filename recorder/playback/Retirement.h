// The mark of a searcher the engine has taken back. The engine keeps the
// object (a host may still hold its pointer), so a deleted searcher must
// itself refuse to queue a search and answer none it had queued: a search
// already running finishes without answering.
#pragma once

#include <atomic>

namespace orvale::recorder {

class Retirement {
  public:
    void Retire() { retired_.store(true); }
    bool IsRetired() const { return retired_.load(); }

  private:
    std::atomic<bool> retired_{false};
};

}  // namespace orvale::recorder
