#include "recorder/store/ReadBuffer.h"

#include <algorithm>
#include <cstring>

#include "recorder/store/FrameRecord.h"
#include "recorder/store/FrameRecordView.h"

namespace orvale::recorder {
namespace {

// Whether the records of [begin, end) agree with the second they are
// indexed as: every record whole and of a known kind, the first (for an
// indexed second) the key frame of `keyTime` with `keySize` bytes, and every
// video frame of a time in [low, high]. An end record ends the data.
bool SecondSound(const uint8_t* bytes, uint64_t begin, uint64_t end, int64_t keyTime,
                 uint32_t keySize, int64_t low, int64_t high) {
    uint64_t position = begin;
    bool first = keyTime != 0;
    if (first && begin >= end) return false;  // its bytes are not there
    while (position < end) {
        FrameRecordView view;
        if (ViewRecord(bytes, position, end, view) != RecordCheck::kRecord) return false;
        if (view.type == RECORD_TYPE_END) return !first;
        if (first && (view.type != RECORD_TYPE_VIDEO || !view.IsKeyFrame() ||
                      view.VideoTime() != keyTime || (keySize != 0 && view.mediaSize != keySize))) {
            return false;
        }
        first = false;
        if (view.type == RECORD_TYPE_VIDEO && (view.VideoTime() < low || view.VideoTime() > high)) {
            return false;
        }
        position += view.length;
    }
    return true;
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
    timeLimit = 0;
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
    if (seconds.empty()) return;
    const uint8_t* bytes = Data();
    const uint64_t filled = std::min<uint64_t>(bytesRead, Capacity());
    const uint64_t limit = std::min(filled, ArrayPosition(windowEnd));
    const auto at = [&](int64_t offset) { return std::min(ArrayPosition(offset), limit); };
    // Before the first indexed second (a data file read from its first
    // record): frames of the seconds up to it.
    const uint64_t lead = at(windowStart);
    const uint64_t firstSecond = at(seconds.front().offset);
    if (lead < firstSecond &&
        !SecondSound(bytes, lead, firstSecond, 0, 0, 0, seconds.front().time)) {
        damaged.push_back({lead, firstSecond, 0});
    }
    for (size_t i = 0; i < seconds.size(); ++i) {
        const WindowSecond& second = seconds[i];
        const bool last = i + 1 == seconds.size();
        const uint64_t begin = at(second.offset);
        const uint64_t end = last ? limit : at(seconds[i + 1].offset);
        const int64_t high = last ? timeLimit : seconds[i + 1].time;
        if (!SecondSound(bytes, begin, end, second.time, second.keySize, second.time, high)) {
            damaged.push_back({begin, end, second.time});
        }
    }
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
