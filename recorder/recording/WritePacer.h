// When a profile's finished seconds are handed to the disk: once every write
// interval (ten seconds) at the recorder's own offset within the period,
// after half an interval of new seconds while nothing has been written yet,
// and after 1.6 intervals of new seconds at the latest. The interval is
// process-wide and only tests that follow the wall clock shorten it (before
// they make an engine); it is not part of the library's API. Not
// thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>

namespace orvale::recorder {

class WritePacer {
  public:
    static constexpr uint32_t kDefaultInterval = 10;

    // The write interval in seconds (at least 2); set before any recorder runs.
    static void SetInterval(uint32_t seconds);
    static uint32_t Interval();
    // New seconds after which the first write is due while nothing is written.
    static uint32_t EarlySeconds() { return Interval() / 2; }
    // New seconds after which a write is due at the latest.
    static uint32_t LatestSeconds() { return Interval() * 8 / 5; }

    explicit WritePacer(uint32_t offset = 0) : offset_(offset) {}

    void SetOffset(uint32_t offset) { offset_ = offset; }
    void Reset() {
        nextWrite_ = 0;
        newSeconds_ = 0;
    }
    // Called once per new second of frames; true when a write is due.
    // `written`: the profile has reported a successful write.
    bool OnNewSecond(int64_t now, bool written) {
        const int64_t interval = Interval();
        const int64_t boundary = (now / interval + 1) * interval + offset_;
        ++newSeconds_;
        if (nextWrite_ == 0) {
            nextWrite_ = boundary;
            return false;
        }
        if (!written && newSeconds_ >= EarlySeconds()) return Due(boundary);
        if (now >= nextWrite_) {
            newSeconds_ = 0;
            nextWrite_ += interval;
            return true;
        }
        if (newSeconds_ < LatestSeconds()) return false;
        return Due(boundary);
    }
    int64_t NextWrite() const { return nextWrite_; }

  private:
    bool Due(int64_t boundary) {
        newSeconds_ = 0;
        nextWrite_ = boundary;
        return true;
    }

    uint32_t offset_;
    int64_t nextWrite_ = 0;
    uint32_t newSeconds_ = 0;
};

}  // namespace orvale::recorder
