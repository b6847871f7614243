// The window of one read buffer: whole seconds of the current data file from
// a start offset forward or up to an end offset in reverse, as many as the
// buffer holds, ending where the profile must change. Windows never outgrow
// their buffer: a buffer grows (up to the largest one) for a second that
// does not fit alone. A second that fits no buffer is skipped in playback;
// it ends a backup, whose final header then says that it failed.
#include <algorithm>

#include "common/Log.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/store/DataFile.h"
#include "recorder/store/FrameRecord.h"

namespace orvale::recorder {

using common::kLogDebug;
using common::kLogError;

namespace {

// What an unaligned window may add at its two ends when read in sectors.
constexpr int64_t kPartialSectors = 2 * static_cast<int64_t>(kSectorSize);

// Maps the main profile to kProfileNormal and every other value to kProfileLow, which is the track
// numbering the index file expects in IsSwitchAhead.
int DualProfile(uint32_t profileType) {
    return profileType == PlaybackMediaImpl::kMainProfile ? kProfileNormal : kProfileLow;
}

}  // namespace

// Usable bytes of a buffer: its capacity less two sectors of slack for unaligned ends. If the
// sector size were 512, a 65536-byte buffer would leave room for 64512 bytes of window.
int64_t PlaybackMediaImpl::Room(const ReadBuffer& buffer) const {
    return static_cast<int64_t>(buffer.Capacity()) - kPartialSectors;
}

// Grows the buffer so that its room equals `need` exactly, logging first either way. When `need`
// plus the slack passes kMaxCapacity, nothing is resized and false is returned; a backup also sets
// secondLost_.
bool PlaybackMediaImpl::GrowFor(ReadBuffer& buffer, int64_t need, const char* line) {
    OLOG(kLogError) << "MID[" << mediaId_ << "], " << line << ", current max size=" << Room(buffer)
                    << ", need size=" << need;
    if (need + kPartialSectors > ReadBuffer::kMaxCapacity) {
        OLOG(kLogError) << "MID[" << mediaId_
                        << "], A second larger than any read buffer is skipped. size=" << need;
        if (backup_) secondLost_ = true;
        return false;
    }
    buffer.Resize(static_cast<uint64_t>(need + kPartialSectors));
    buffer.resized = 1;
    return true;
}

// Decides whether a record that began in the previous window, with resumeLength bytes still to
// come from resumeAt, can be read whole. It must lie inside the current data file and fit the
// room, growing the buffer when the maximum allows. Example: file size 1000, resumeAt 900 and
// length 150 give false.
bool PlaybackMediaImpl::HoldsRecordAt(ReadBuffer& buffer) {
    const uint64_t length = buffer.resumeLength;
    if (length == 0) return true;  // its header lies in the window
    const auto file = reader_->GetCurrentDataFile();
    const int64_t fileSize = file ? file->GetFileSize() : 0;
    // Clamping at zero keeps a resumeAt past the file's end from wrapping into a huge unsigned
    // limit. Without a current file the size is 0, so any nonzero length fails.
    const bool inFile =
        length <= static_cast<uint64_t>(std::max<int64_t>(0, fileSize - buffer.resumeAt));
    if (inFile && static_cast<int64_t>(length) <= Room(buffer)) return true;
    if (inFile && static_cast<int64_t>(length) + kPartialSectors <= ReadBuffer::kMaxCapacity) {
        OLOG(kLogDebug) << "MID[" << mediaId_ << "], Resize #5, current max size=" << Room(buffer)
                        << ", need size=" << length;
        buffer.Resize(length + static_cast<uint64_t>(kPartialSectors));
        buffer.resized = 1;
        return true;
    }
    OLOG(kLogError) << "MID[" << mediaId_ << "], A record that cannot be whole is skipped with its "
                    << "second. offset=" << buffer.resumeAt << ", length=" << length;
    return false;
}

// The window stops at the key of `row`. Its end time is that of the row before, which is the last
// second wholly inside the window; row 0 uses its own time. currentRow_ moves to `row`, so the
// next forward window starts there.
void PlaybackMediaImpl::EndWindowAt(ReadBuffer& buffer, size_t row) {
    buffer.windowEnd = static_cast<int64_t>(indexRows_[row].keyOffset);
    buffer.windowEndTime = indexRows_[row > 0 ? row - 1 : 0].keyTime;
    currentRow_ = row;
}

void PlaybackMediaImpl::MarkSwitch(ReadBuffer& buffer, int64_t switchTime, int64_t rowTime) {
    buffer.switchTime = switchTime;
    OLOG(kLogDebug) << "MID[" << mediaId_ << "], PlayableTime=" << switchTime
                    << ", IndexTime=" << rowTime << ", Current ProfileType=" << profileInUse_;
}

// Both fields are cleared before a window is built, so a stale switch or open end never carries
// over. Backups get no switch time and so never change profile mid-read.
bool PlaybackMediaImpl::SetReadBufferOffset(ReadBuffer& buffer, int64_t offset, bool forward) {
    if (indexRows_.empty()) return false;
    buffer.switchTime = 0;
    buffer.openEnded = 0;
    const int64_t switchTime = backup_ ? 0 : FindSwitchTime(forward);
    return forward ? SetForwardWindow(buffer, offset, switchTime)
                   : SetReverseWindow(buffer, offset, switchTime);
}

// Extends the window from `start` key by key until the next key would pass the room. Example: room
// 100, keys at 40, 90 and 130 end the window at offset 90. A second too big for any buffer is
// skipped in playback by restarting at the next key; in a backup it fails the window.
bool PlaybackMediaImpl::SetForwardWindow(ReadBuffer& buffer, int64_t start, int64_t switchTime) {
    for (;;) {
        buffer.windowStart = start;
        const size_t current = currentRow_;
        buffer.windowStartTime = indexRows_[current].keyTime;
        bool skipped = false;
        for (size_t j = current + 1; j < indexRows_.size(); ++j) {
            const index_row_s& row = indexRows_[j];
            const int64_t distance = static_cast<int64_t>(row.keyOffset) - start;
            const bool switches = switchTime != 0 && row.keyTime >= switchTime;
            // When the first key after the current one is already too far, the current second
            // alone does not fit. After GrowFor the room equals `distance`, so control falls
            // through and the window is exactly that one second.
            if (distance > Room(buffer)) {
                if (j > current + 1) {
                    EndWindowAt(buffer, j - 1);
                    return true;
                }
                if (!GrowFor(buffer, distance, "Resize #1")) {
                    if (backup_) return false;
                    start = static_cast<int64_t>(row.keyOffset);
                    currentRow_ = j;
                    skipped = true;
                    break;
                }
            } else if (!switches && distance < Room(buffer)) {
                continue;
            }
            if (switches) MarkSwitch(buffer, switchTime, row.keyTime);
            EndWindowAt(buffer, j);
            return true;
        }
        // The outer loop rebuilds the window from the key after the skipped second.
        if (skipped) continue;
        bool again = false;
        // No key after `start` went past the room, so the last row bounds the window. `again` asks
        // for a rebuild after the index was reread.
        const bool set = SetLastRowWindow(buffer, start, switchTime, again);
        if (!again) return set;
    }
}

// A closed file ends the window at the end record: before the last key if the last second does not
// also fit, or after growing for it. For playback the window is left empty (end equal to start) if
// growing fails. An unfinished file rereads its index, waits at the live edge, or reads the open
// second as far as the buffer reaches.
bool PlaybackMediaImpl::SetLastRowWindow(ReadBuffer& buffer, int64_t start, int64_t switchTime,
                                         bool& again) {
    const size_t lastRow = indexRows_.size() - 1;
    const index_row_s last = indexRows_[lastRow];
    const bool isCurrent = currentRow_ == lastRow;
    if (last.end) {
        int64_t end = static_cast<int64_t>(last.endOffset);
        if (end - start > Room(buffer)) {
            if (!isCurrent) {
                EndWindowAt(buffer, lastRow);
                return true;
            }
            if (!GrowFor(buffer, end - start, "Resize #2")) {
                if (backup_) return false;
                end = start;
            }
        }
        buffer.windowEnd = end;
        buffer.windowEndTime = last.keyTime;
        if (IsSwitchAhead(switchTime, true, static_cast<int64_t>(last.endTime), last.keyTime)) {
            MarkSwitch(buffer, switchTime, last.keyTime);
        } else {
            buffer.lastWindow = 1;
        }
        return true;
    }
    if (!isCurrent) {
        EndWindowAt(buffer, lastRow);
        return true;
    }
    // The data file is still being written and its last second is next.
    if (switchTime != 0 &&
        (switchTime == last.keyTime + 1 || IsSwitchAhead(switchTime, false, 0, last.keyTime))) {
        TakeOpenRowWhole(buffer, start, "Resize #4");
        MarkSwitch(buffer, switchTime, last.keyTime);
        return true;
    }
    OLOG(kLogError) << "MID[" << mediaId_ << "], Not found end marker && read size < buffer size";
    std::vector<index_row_s> rows;
    if (ReadIndexRows(rows) && (rows.size() > indexRows_.size() || rows.back().end)) {
        OLOG(kLogDebug) << "MID[" << mediaId_ << "] Update IFRAME_INDEX";
        indexRows_ = std::move(rows);
        // Metadata is reloaded from the hour's start time, falling back to the last key time;
        // backups skip it.
        if (!backup_) {
            const int64_t hourTime = reader_->GetStartTime(false);
            LoadMetadata(hourTime != 0 ? hourTime : last.keyTime, indexRows_.back().keyTime);
        }
        again = true;
        return false;
    }
    if (!backup_ && !HasNextRecording()) {
        // The live edge: at speed 1 the newest second is read once the one
        // after it is written, tried once a second.
        if (buffer.retryCount != 0) return false;
        if (speed_ == 1) {
            OLOG(kLogDebug) << "MID[" << mediaId_ << "] Retry start";
            buffer.retryCount = kRetryCount;
            buffer.lastTryTime = NowNs();
            return false;
        }
    }
    TakeOpenRowWhole(buffer, start, backup_ ? "Resize #3" : "Resize #4");
    buffer.lastWindow = 1;
    return true;
}

// keyEnd spans from `start` to the end of the last key frame record (record header, video info and
// key frame). The buffer is grown for it if needed, and the result of that growth is not checked.
// The window then reaches the room's end, marked open-ended.
void PlaybackMediaImpl::TakeOpenRowWhole(ReadBuffer& buffer, int64_t start, const char* line) {
    // The written part of the second ends with the end record that closes
    // every write; the walk stops there.
    const index_row_s& last = indexRows_.back();
    const int64_t keyEnd = static_cast<int64_t>(last.keyOffset) - start + kRecordHeaderSize +
                           kVideoInfoLength + last.keySize;
    if (keyEnd > Room(buffer)) GrowFor(buffer, keyEnd, line);
    buffer.windowEnd = start + Room(buffer);
    buffer.openEnded = 1;
    buffer.windowEndTime = last.keyTime;
}

// Builds the window backwards from `end`. It takes the newest key before `end`, then adds older
// seconds while they fit or until one reaches the switch. A newest second too large for any buffer
// moves `end` back to its key in playback and fails a backup.
bool PlaybackMediaImpl::SetReverseWindow(ReadBuffer& buffer, int64_t end, int64_t switchTime) {
    for (;;) {
        buffer.windowEnd = end;
        // A file still being written is read as far as the buffer reaches
        // (RowEnd): its last record there may be read in part.
        const index_row_s& last = indexRows_.back();
        buffer.openEnded = !last.end && end > static_cast<int64_t>(last.keyOffset) ? 1 : 0;
        // The newest second that lies before the end.
        auto newest = static_cast<ptrdiff_t>(std::min(currentRow_, indexRows_.size() - 1));
        while (newest >= 0 && static_cast<int64_t>(indexRows_[newest].keyOffset) >= end) --newest;
        // No key lies before `end`, so the window is empty at row 0.
        if (newest < 0) {
            buffer.windowStart = end;
            currentRow_ = 0;
            buffer.windowStartTime = buffer.windowEndTime = indexRows_[0].keyTime;
        } else {
            const int64_t alone = end - static_cast<int64_t>(indexRows_[newest].keyOffset);
            if (alone > Room(buffer) && !GrowFor(buffer, alone, "Resize #2")) {
                if (backup_) return false;
                end = static_cast<int64_t>(indexRows_[newest].keyOffset);
                currentRow_ = static_cast<size_t>(newest);
                continue;
            }
            ptrdiff_t first = newest;
            for (ptrdiff_t j = newest; j >= 0; --j) {
                if (end - static_cast<int64_t>(indexRows_[j].keyOffset) > Room(buffer)) break;
                first = j;
                // In reverse the window stops at the first second at or before one past the switch
                // time.
                if (switchTime != 0 && indexRows_[j].keyTime <= switchTime + 1) {
                    MarkSwitch(buffer, switchTime, indexRows_[j].keyTime);
                    break;
                }
            }
            buffer.windowStart = static_cast<int64_t>(indexRows_[first].keyOffset);
            buffer.windowStartTime = indexRows_[first].keyTime;
            buffer.windowEndTime = indexRows_[newest].keyTime;
            currentRow_ = static_cast<size_t>(first);
        }
        // At the first row of the file with no switch already marked, the switch is marked if it
        // lies behind this file; otherwise this is the last window.
        if (currentRow_ == 0 && buffer.switchTime == 0) {
            const auto file = reader_->GetCurrentDataFile();
            if (IsSwitchBehind(switchTime, file ? file->GetStartTime() : 0)) {
                MarkSwitch(buffer, switchTime, indexRows_[0].keyTime);
            } else {
                buffer.lastWindow = 1;
            }
        }
        return true;
    }
}

bool PlaybackMediaImpl::HasData(const dual_track_row_s& row, uint32_t profile) const {
    return profile == kMainProfile ? row.high : row.low;
}

// Finds where to change profile, searching the dual-track rows sorted by time from the current key
// time. Forward search starts at the first row at or after it, and reverse search starts at it or
// the row before it. The hit is turned into a key time of the other profile by the reader.
int64_t PlaybackMediaImpl::FindSwitchTime(bool forward) const {
    if (dualTrackRows_.empty() || indexRows_.empty() || !reader_) return 0;
    const int64_t from = indexRows_[currentRow_].keyTime;
    const uint32_t requested = requestedProfile_ == kMainProfile ? kMainProfile : kLowProfile;
    const uint32_t other = profileInUse_ == kMainProfile ? kLowProfile : kMainProfile;
    // Where the profile in use stops while the other goes on, or, while the
    // medium plays the other profile, where the requested one is back.
    const auto wanted = [&](const dual_track_row_s& row) {
        // Example: main profile requested and in use. If second 11 lacks high data but has low
        // data, second 11 is wanted.
        if (requested == profileInUse_) return !HasData(row, profileInUse_) && HasData(row, other);
        return HasData(row, requested);
    };
    const auto byTime = [](const dual_track_row_s& row, int64_t time) { return row.time < time; };
    auto at = std::lower_bound(dualTrackRows_.begin(), dualTrackRows_.end(), from, byTime);
    const dual_track_row_s* found = nullptr;
    if (forward) {
        const auto hit = std::find_if(at, dualTrackRows_.end(), wanted);
        if (hit != dualTrackRows_.end()) found = &*hit;
    } else {
        if (at != dualTrackRows_.end() && at->time == from) ++at;
        const auto hit =
            std::find_if(std::make_reverse_iterator(at), dualTrackRows_.rend(), wanted);
        if (hit != dualTrackRows_.rend()) found = &*hit;
    }
    if (!found) return 0;
    return reader_->FindIndexAtProfile(found->time, forward, static_cast<int>(other));
}

// True when the reader has a further data file, or the channel finds a reader for a later
// recording.
bool PlaybackMediaImpl::HasNextRecording() {
    if (reader_->HasNextDataFile()) return true;
    return channel_->FindNextFileReader(mediaId_, static_cast<int32_t>(trackId_), NextFrom(),
                                        requestedProfile_.load(), backup_.load(), nullptr, nullptr,
                                        &unreadable_) != nullptr;
}

// `playable` is the last time the profile in use has data. It is the row's end time, the index's
// last track time before the next file, or the second before the first gap from rowTime. Example:
// playable 100, switch 103 and no next file give true.
bool PlaybackMediaImpl::IsSwitchAhead(int64_t switchTime, bool rowEnd, int64_t rowEndTime,
                                      int64_t rowTime) {
    if (!reader_ || backup_ || switchTime == 0) return false;
    const auto next = reader_->GetNextDataFile();
    const int64_t nextStart = next ? next->GetStartTime() : 0;
    int64_t playable = 0;
    if (rowEnd && rowEndTime != 0) {
        playable = rowEndTime;
    } else if (rowEnd) {
        const auto index = reader_->GetIndexFile();
        if (nextStart == 0 || !index) return false;
        playable = index->FindPreviousTrackTime(DualProfile(profileInUse_), nextStart);
    } else {
        const auto gap = std::find_if(
            dualTrackRows_.begin(), dualTrackRows_.end(), [&](const dual_track_row_s& row) {
                return row.time >= rowTime && !HasData(row, profileInUse_);
            });
        if (gap == dualTrackRows_.end()) return false;
        playable = gap->time - 1;
    }
    return playable < switchTime && (nextStart == 0 || switchTime < nextStart);
}

// True when the switch lies before this file and the profile in use has no data from the switch up
// to the file's start. Example: fileStart 200 and switch 150 give false if data exists at 180,
// true if the latest is 120.
bool PlaybackMediaImpl::IsSwitchBehind(int64_t switchTime, int64_t fileStart) {
    if (!reader_ || switchTime == 0) return false;
    int64_t playable = 0;
    if (reader_->GetPreviousDataFile()) {
        for (auto row = dualTrackRows_.rbegin(); row != dualTrackRows_.rend(); ++row) {
            if (row->time < fileStart && HasData(*row, profileInUse_)) {
                playable = row->time;
                break;
            }
        }
    }
    return switchTime < fileStart && !(playable != 0 && playable >= switchTime);
}

// Walks seconds from..to in step with the rows. Rows 10, 11 and 13 checked from 10 to 13 find a
// gap at 12. When from is greater than to, the result is false.
bool PlaybackMediaImpl::HasDataGap(int64_t from, int64_t to) const {
    const auto byTime = [](const dual_track_row_s& row, int64_t time) { return row.time < time; };
    auto row = std::lower_bound(dualTrackRows_.begin(), dualTrackRows_.end(), from, byTime);
    for (int64_t second = from; second <= to; ++second, ++row) {
        // Seconds of another hour count as seconds without data.
        if (row == dualTrackRows_.end() || row->time != second) return true;
        if (!HasData(*row, profileInUse_)) return true;
    }
    return false;
}

}  // namespace orvale::recorder
