#include "recorder/store/ReadBuffer.h"

#include <algorithm>
#include <cstring>

#include "recorder/store/FrameRecord.h"
#include "recorder/store/FrameRecordView.h"
#include "recorder/store/HourFileName.h"

namespace orvale::recorder {
namespace {

constexpr int64_t kHourSeconds = 3600;

// What the records of [begin, end) say of the second they are indexed as.
enum class SecondCheck {
    kSound,
    kDamaged,
    kCut,  // sound up to a record that goes on past `end`
};

// Whether the records of [begin, end) agree with the second they are
// indexed as: every record whole and of a known kind, the first (for an
// indexed second) the key frame of `keyTime` with `keySize` bytes, and every
// video frame of the hour [hour, hour + 3600) its data file holds or of the
// hour on either side. Times are the camera's own (B-frames and open GOPs
// put earlier pictures after a key frame, clocks step back and forth, a
// second recorded again follows later ones): the recorder stores every
// picture with its GOP's key frame, in the hour of that key frame, keeping
// the picture's own time when it lies in that hour or the next or last one,
// so only a time further off cannot be one it wrote. An end record ends the
// data. A record that goes on past `end` is kCut; the caller decides whether
// the bytes after `end` exist.
SecondCheck CheckRecords(const uint8_t* bytes, uint64_t begin, uint64_t end, int64_t keyTime,
                         uint32_t keySize, int64_t hour) {
    uint64_t position = begin;
    bool first = keyTime != 0;
    if (first && begin >= end) return SecondCheck::kCut;  // its bytes lie past `end`
    while (position < end) {
        FrameRecordView view;
        const RecordCheck check = ViewRecord(bytes, position, end, view);
        if (check == RecordCheck::kIncomplete) return SecondCheck::kCut;
        if (check != RecordCheck::kRecord) return SecondCheck::kDamaged;
        if (view.type == RECORD_TYPE_END)
            return first ? SecondCheck::kDamaged : SecondCheck::kSound;
        if (first && (view.type != RECORD_TYPE_VIDEO || !view.IsKeyFrame() ||
                      view.VideoTime() != keyTime || (keySize != 0 && view.mediaSize != keySize))) {
            return SecondCheck::kDamaged;
        }
        first = false;
        const int64_t hourOff = HourStart(view.VideoTime()) - hour;
        if (view.type == RECORD_TYPE_VIDEO && (hourOff < -kHourSeconds || hourOff > kHourSeconds)) {
            return SecondCheck::kDamaged;
        }
        position += view.length;
    }
    return SecondCheck::kSound;
}

// The position of the first record of [begin, end) that goes on past `end`
// (the records before it are whole; CheckRecords said so), and the length
// its header gives (0 when the header goes on past `end` too).
uint64_t CutRecord(const uint8_t* bytes, uint64_t begin, uint64_t end, uint64_t& length) {
    uint64_t position = begin;
    FrameRecordView view;
    while (ViewRecord(bytes, position, end, view) == RecordCheck::kRecord) position += view.length;
    length = 0;
    if (position + kRecordHeaderSize <= end) {
        record_header_s header;
        std::memcpy(&header, bytes + position, kRecordHeaderSize);
        length = uint64_t{kRecordHeaderSize} + header.payloadLength;
    }
    return position;
}

uint32_t WholeSectors(uint64_t size) {
    const uint64_t sectors = std::max<uint64_t>(1, (size + kSectorSize - 1) / kSectorSize);
    return static_cast<uint32_t>(sectors * kSectorSize);
}

}  // namespace

ReadBuffer::ReadBuffer(uint32_t size) : defaultSize_(WholeSectors(size)), bytes_(defaultSize_) {}

bool ReadBuffer::Resize(uint64_t needed) {
    if (needed <= Capacity()) return true;
    const uint64_t limit = std::max<uint64_t>(kMaxCapacity, Capacity());
    const uint64_t grown = WholeSectors(std::min(GrownCapacity(Capacity(), needed), limit));
    bytes_.Reallocate(grown, bytesRead);
    return needed <= grown;
}

void ReadBuffer::Reset() {
    if (resized != 0 && Capacity() != defaultSize_) bytes_.Reallocate(defaultSize_, 0);
    resized = 0;
    ready.store(false);
    failed.store(false);
    readPosition = 0;
    bytesRead = 0;
    windowStart = 0;
    windowEnd = 0;
    windowStartTime = 0;
    windowEndTime = 0;
    lastWindow = 0;
    switchTime = 0;
    reverse = 0;
    pass = 0;
    scanKeyFrames = 0;
    mediaId = 0;
    profile = 0;
    retryCount = 0;
    lastTryTime = 0;
    keyFrames.clear();
    seconds.clear();
    openEnded = 0;
    cutAt = 0;
    cutLength = 0;
    resumeAt = 0;
    resumeLength = 0;
    damaged.clear();
    damageNoted = 0;
}

uint64_t ReadBuffer::ArrayPosition(int64_t offset) const {
    const int64_t alignedStart = windowStart - windowStart % static_cast<int64_t>(kSectorSize);
    return offset > alignedStart ? static_cast<uint64_t>(offset - alignedStart) : 0;
}

const DamagedSpan* ReadBuffer::DamagedAt(uint64_t position) const {
    for (const auto& span : damaged) {
        if (span.begin <= position && position < span.end) return &span;
    }
    return nullptr;
}

void ReadBuffer::CheckSeconds() {
    damaged.clear();
    cutAt = 0;
    cutLength = 0;
    // A window that goes on inside a second may name none.
    if (seconds.empty() && resumeAt == 0) return;
    const uint8_t* bytes = Data();
    const uint64_t filled = std::min<uint64_t>(bytesRead, Capacity());
    const uint64_t windowLimit = ArrayPosition(windowEnd);
    const uint64_t limit = std::min(filled, windowLimit);
    // A window that ends where the buffer's room ends may end inside a
    // record that was read only in part: the record is there, and the next
    // window begins with it. A read that came back short ends where the
    // file's bytes end: what lies past them is not there.
    const bool roomEnds = openEnded != 0 && windowLimit <= filled;
    const int64_t hour = HourStart(seconds.empty() ? windowStartTime : seconds.front().time);
    const auto at = [&](int64_t offset) { return std::min(ArrayPosition(offset), limit); };
    const auto check = [&](uint64_t begin, uint64_t end, int64_t keyTime, uint32_t keySize,
                           int64_t spanTime) {
        const SecondCheck result = CheckRecords(bytes, begin, end, keyTime, keySize, hour);
        if (result == SecondCheck::kSound) return;
        if (result == SecondCheck::kCut && roomEnds && end == limit) {
            cutAt = FileOffset(CutRecord(bytes, begin, end, cutLength));
            return;
        }
        damaged.push_back({begin, end, spanTime});
    };
    // Before the first indexed second (a data file read from its first
    // record, or a window that goes on inside a second): frames of the
    // seconds up to it.
    const uint64_t lead = at(windowStart);
    const uint64_t firstSecond = seconds.empty() ? limit : at(seconds.front().offset);
    if (lead < firstSecond) check(lead, firstSecond, 0, 0, 0);
    for (size_t i = 0; i < seconds.size(); ++i) {
        const WindowSecond& second = seconds[i];
        const bool last = i + 1 == seconds.size();
        const uint64_t begin = at(second.offset);
        const uint64_t end = last ? limit : at(seconds[i + 1].offset);
        check(begin, end, second.time, second.keySize, second.time);
    }
}

int64_t ReadBuffer::FileOffset(uint64_t position) const {
    const int64_t alignedStart = windowStart - windowStart % static_cast<int64_t>(kSectorSize);
    return alignedStart + static_cast<int64_t>(position);
}

bool ReadBuffer::BuildKeyFrameList() {
    const uint8_t* bytes = Data();
    const uint64_t filled = std::min<uint64_t>(bytesRead, Capacity());
    uint64_t position = readPosition;
    while (position + kRecordHeaderSize <= filled) {
        // Damaged seconds give no key frame; the walk goes on after them.
        if (const DamagedSpan* span = DamagedAt(position)) {
            position = span->end;
            continue;
        }
        record_header_s header;
        std::memcpy(&header, bytes + position, kRecordHeaderSize);
        if (header.zero != 0 || header.marker != 1) return false;
        const uint64_t record = uint64_t{kRecordHeaderSize} + header.payloadLength;
        const bool complete = record <= filled - position;
        switch (header.type) {
            case RECORD_TYPE_VIDEO:
                if (header.payloadLength < kVideoInfoLength) return false;
                if (complete && bytes[position + kVideoFrameTypeOffset] == kKeyFrameType) {
                    index_row_s row;
                    uint64_t time = 0;
                    std::memcpy(&time, bytes + position + kVideoTimeOffset, sizeof(time));
                    row.keyTime = static_cast<int64_t>(time);
                    row.keyOffset = position;
                    keyFrames.push_back(std::move(row));
                }
                break;
            case RECORD_TYPE_AUDIO:
                if (header.payloadLength < kAudioInfoLength) return false;
                break;
            case RECORD_TYPE_SKIP:
                break;
            default:  // the end record
                return true;
        }
        position += record;
    }
    return true;
}

void ReadBuffer::PopKeyFrame() {
    if (!keyFrames.empty()) keyFrames.pop_back();
}

}  // namespace orvale::recorder
