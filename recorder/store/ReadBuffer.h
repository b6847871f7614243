// One read of a data file: a sector-aligned array and the window of the file
// it is to hold, shared between the playback code and the data file's read.
//
// Every read lands at the start of the array (so it stays aligned) and never
// reaches past its capacity: a window whose sectors do not fit is refused.
// When it completes, `readPosition` points at the first requested byte,
// `bytesRead` counts the bytes that landed, the key-frame list describes them
// (when `reverse` or `scanKeyFrames` is set) and `ready` turns true last: a
// reader that sees `ready` sees the rest. A read that fails sets `failed`
// instead, so that nobody waits for it for ever.
//
// The playback code owns every other field; they are set under its lock and
// kept as they are by the read. The array and both sizes belong to the buffer;
// capacities are whole sectors. While a read is in flight the array is the
// read's: no Resize or Reset until its completion.
//
// A window that names the indexed seconds it covers (`seconds`) is checked
// against them when it lands: a second whose records do not parse, whose
// first record is not the key frame its row names, whose frames carry a
// time outside the hour of its data file, or whose bytes lie past the end
// of what was read, is listed in `damaged` and left out of the key-frame
// list. Readers skip it and go on at the next second. Frame times inside
// the hour are a camera's own and never damage: reordered pictures, a clock
// that steps, a second recorded again. A window that ends where the
// buffer's room ends (`openEnded`) and inside a record read only in part is
// not damaged there: `cutAt` names that record, where the next window
// goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "recorder/store/AlignedBytes.h"
#include "recorder/store/IndexRecords.h"

namespace orvale::recorder {

// One indexed second of a read window, as its index row gives it.
struct WindowSecond {
    int64_t offset = 0;    // data-file offset of its key-frame record
    int64_t time = 0;      // the second
    uint32_t keySize = 0;  // data length of the key frame (0: not known)
};

// The bytes of the array that hold a damaged second (or the part of a
// window before its first indexed second), [begin, end).
struct DamagedSpan {
    uint64_t begin = 0;
    uint64_t end = 0;
    int64_t time = 0;  // the indexed second; 0 for the part before the first
};

class ReadBuffer {
  public:
    // The largest array Resize makes: room for the largest second a
    // recorder stores (64 MiB of records), the filler records that may end
    // a write inside it and the partial sectors around a window.
    static constexpr uint32_t kMaxCapacity = 0x4000000 + 0x10000;

    // An array of `size` bytes rounded up to whole sectors (at least one).
    explicit ReadBuffer(uint32_t size);

    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    uint8_t* Data() { return bytes_.Data(); }
    const uint8_t* Data() const { return bytes_.Data(); }
    uint32_t DefaultSize() const { return defaultSize_; }
    uint32_t Capacity() const { return static_cast<uint32_t>(bytes_.Capacity()); }

    // Grows the array to hold `needed` bytes (twice the capacity, then steps
    // of it, at most kMaxCapacity), keeping the bytes read. False when
    // `needed` is beyond kMaxCapacity; the array then has that size.
    bool Resize(uint64_t needed);
    // Back to the state of a new buffer; a resized array returns to the
    // default size.
    void Reset();

    // Lists the complete key-frame video records among the bytes read, from
    // `readPosition` on. Stops at the end record (true) or at bytes that are
    // no record or a record whose length cannot be (false).
    bool BuildKeyFrameList();
    // Drops the last entry of the key-frame list, if any.
    void PopKeyFrame();
    // Checks the bytes read against `seconds` (nothing when it is empty):
    // fills `damaged` and `cutAt`. Run by the read before the key-frame list
    // is built.
    void CheckSeconds();
    // The data-file offset of array position `position`.
    int64_t FileOffset(uint64_t position) const;
    // Where the array position of data-file offset `offset` lies.
    uint64_t ArrayPosition(int64_t offset) const;
    // The damaged span that holds array position `position`, or nullptr.
    const DamagedSpan* DamagedAt(uint64_t position) const;

    uint8_t resized = 0;              // grown by the playback code
    std::atomic<bool> ready{false};   // the read has landed
    std::atomic<bool> failed{false};  // the read ended with an error
    uint64_t readPosition = 0;        // offset of the next record in the array
    uint64_t bytesRead = 0;
    int64_t windowStart = 0;  // data-file offsets of the wanted range [start, end)
    int64_t windowEnd = 0;
    int64_t windowStartTime = 0;
    int64_t windowEndTime = 0;
    int32_t lastWindow = 0;  // the window ends at the last second of its file
    int64_t switchTime = 0;
    uint8_t reverse = 0;
    uint8_t pass = 0;
    uint8_t scanKeyFrames = 0;
    uint32_t mediaId = 0;
    int32_t profile = 0;
    int32_t retryCount = 0;
    int64_t lastTryTime = 0;
    std::vector<index_row_s> keyFrames;  // time and record offset in the array
    // The indexed seconds whose key frames lie in the window, in order.
    std::vector<WindowSecond> seconds;
    // Set by the playback code: the window ends where the buffer's room
    // ends, not at a record boundary it knows (a second still being
    // written, or one larger than the buffer).
    uint8_t openEnded = 0;
    // Set by the read: the data-file offset of the record the window ends
    // inside (0: none). Only for an `openEnded` window read whole.
    int64_t cutAt = 0;
    // ... and that record's length as its header gives it (0: the header
    // itself was cut). Believed by nobody before it is checked against the
    // file and the largest second.
    uint64_t cutLength = 0;
    // Set by the playback code: the window begins at this offset inside
    // the second of the row before it, where the window before ended (0: at
    // a row).
    int64_t resumeAt = 0;
    uint64_t resumeLength = 0;         // the length of the record there (0: not known)
    std::vector<DamagedSpan> damaged;  // set by CheckSeconds, in order
    uint8_t damageNoted = 0;           // the playback code has counted `damaged`

  private:
    uint32_t defaultSize_;
    AlignedBytes bytes_;
};

}  // namespace orvale::recorder
