// Where the next read buffer of a playback medium reads: the hour and data
// file of a time, the next or previous data file or hour when a window ended
// at the end of its file, and the posting of the read to the reader's drive.
#include <algorithm>
#include <utility>

#include "common/Log.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/store/DataFile.h"
#include "recorder/store/HourFileName.h"

namespace orvale::recorder {

using common::kLogDebug;
using common::kLogError;
using common::kLogFatal;

namespace {

uint32_t ProfileTypeOf(const FileReader& reader) {
    return reader.GetProfile() == kProfileNormal ? PlaybackMediaImpl::kMainProfile
                                                 : PlaybackMediaImpl::kLowProfile;
}

// The last second of an hour in which anything was recorded; 0 when none.
int64_t LastRecordedSecond(const std::vector<dual_track_row_s>& rows) {
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->high || row->low) return row->time;
    }
    return 0;
}

// Whether the seconds a data file begins with were stored again in another
// file of the hour (a conversion run again), whose rows now name them: the
// file is then played from its first own row, not from its first byte.
bool LeadStoredElsewhere(const FileReader& reader, const index_row_s& firstRow) {
    const auto file = reader.GetCurrentDataFile();
    const auto index = reader.GetIndexFile();
    index_row_s row;
    if (!file || !index ||
        !index->FindIndexRow(reader.GetProfile(), row, file->GetStartTime(), true)) {
        return false;
    }
    return row.keyTime < firstRow.keyTime && row.name != file->GetFileName();
}

// Drops the rows that cannot say where their second lies: before the first
// record, at or past the end of the file, or out of order with the rows
// around them (a damaged offset). The seconds of rows past the end that
// follow every row kept are gone with the file's tail: their times go to
// `gone`, and the last row kept ends the file where its bytes end.
void KeepRowsInFile(std::vector<index_row_s>& rows, int64_t fileSize, std::vector<int64_t>& gone) {
    const auto size = static_cast<uint64_t>(fileSize);
    const auto inFile = [size](const index_row_s& row) {
        return row.keyOffset >= static_cast<uint64_t>(DataFile::kDataStart) && row.keyOffset < size;
    };
    std::vector<index_row_s> kept;
    kept.reserve(rows.size());
    bool pastEnd = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const index_row_s& row = rows[i];
        const uint64_t last = kept.empty() ? 0 : kept.back().keyOffset;
        const bool nextFits = i + 1 < rows.size() && inFile(rows[i + 1]) &&
                              rows[i + 1].keyOffset > last &&
                              rows[i + 1].keyOffset <= row.keyOffset;
        if (row.keyOffset >= size) {
            pastEnd = true;
            gone.push_back(row.keyTime);
            continue;
        }
        if (!inFile(row) || row.keyOffset <= last || nextFits) continue;
        kept.push_back(row);
    }
    if (!kept.empty()) {
        // Rows past the end before a row kept are damaged rows, not a lost tail.
        const int64_t lastKept = kept.back().keyTime;
        gone.erase(std::remove_if(gone.begin(), gone.end(),
                                  [lastKept](int64_t time) { return time < lastKept; }),
                   gone.end());
        index_row_s& tail = kept.back();
        if (tail.end && tail.endOffset > size) tail.endOffset = size;
        if (pastEnd && !tail.end) {
            tail.end = true;
            tail.endOffset = size;
            tail.endTime = 0;
        }
    }
    rows = std::move(kept);
}

}  // namespace

bool PlaybackMediaImpl::OpenMediaInternal(int64_t time) {
    const std::shared_ptr<ReadBuffer>& buffer = readBuffers_.back();
    buffer->mediaId = mediaId_;
    bool positioned = false;
    if (!reader_) {
        positioned = OpenFirst(*buffer, time);
    } else if (buffer->resumeAt != 0) {
        positioned = ResumeInRow(*buffer);
    } else if (buffer->lastWindow != 0) {
        positioned = buffer->reverse != 0 ? OpenPrevious(*buffer) : OpenNext(*buffer);
    } else if (indexRows_.empty()) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "], IFRAME_INDEX is zero. #4";
    } else {
        positioned = SetReadBufferOffset(
            *buffer, static_cast<int64_t>(indexRows_[currentRow_].keyOffset), buffer->reverse == 0);
        if (!positioned && buffer->retryCount == 0) {
            OLOG(kLogFatal) << "MID[" << mediaId_ << "], SetReadBufferOffset() failed. #4";
        }
    }
    return positioned && PostRead(readBuffers_.back());
}

bool PlaybackMediaImpl::ResumeInRow(ReadBuffer& buffer) {
    const auto at = static_cast<uint64_t>(buffer.resumeAt);
    const auto after = std::upper_bound(
        indexRows_.begin(), indexRows_.end(), at,
        [](uint64_t offset, const index_row_s& row) { return offset < row.keyOffset; });
    if (after == indexRows_.begin()) return false;
    currentRow_ = static_cast<size_t>(after - indexRows_.begin()) - 1;
    if (!HoldsRecordAt(buffer)) return SkipResumedSecond(buffer);
    return SetReadBufferOffset(buffer, buffer.resumeAt, true);
}

bool PlaybackMediaImpl::SkipResumedSecond(ReadBuffer& buffer) {
    NoteLost(indexRows_[currentRow_].keyTime);
    buffer.resumeAt = 0;
    buffer.resumeLength = 0;
    if (currentRow_ + 1 < indexRows_.size()) {
        ++currentRow_;
        return SetReadBufferOffset(buffer, static_cast<int64_t>(indexRows_[currentRow_].keyOffset),
                                   true);
    }
    // The file's last second: what follows is the next file's.
    buffer.lastWindow = 1;
    return OpenNext(buffer);
}

bool PlaybackMediaImpl::OpenFirst(ReadBuffer& buffer, int64_t time) {
    if (time < 1) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "], Start time=" << time;
        return false;
    }
    const bool forward = buffer.reverse == 0;
    const uint32_t requested = requestedProfile_.load();
    // Hours passed by are tried again at a new start; a backup's were found
    // when it began.
    if (!backup_) unreadable_.clear();
    bool damaged = false;
    auto reader =
        backup_ ? channel_->FindFileReader(mediaId_, trackId_, time, requested, forward, &damaged)
                : channel_->FindFileReader2(mediaId_, trackId_, time, requested, forward, &damaged);
    // An hour whose index cannot be read fails the open; no live wait.
    if (!reader && damaged) return false;
    if (!reader) {
        // Nothing indexed at or after the time yet: at the live edge the
        // seconds are written but not yet indexed, and are waited for.
        liveStart_ = time;
        if (buffer.retryCount == 0 && !WaitForLiveSeconds(buffer, time)) {
            OLOG(kLogError) << "MID[" << mediaId_ << "], Not found file reader";
        }
        return false;
    }
    reader_ = reader;
    NoteReaderHour();
    profileInUse_ = ProfileTypeOf(*reader);
    const int64_t keyTime = reader->FindIndexAt(time, forward);
    if (!backup_) {
        std::vector<dual_track_row_s> dual;
        if (!LoadDualTrackRows(*reader, dual)) return false;
        dualTrackRows_ = std::move(dual);
    }
    if (!reader->OpenDataFileAt(time, forward)) {
        OLOG(kLogError) << "MID[" << mediaId_ << "], Not found data file.";
        // A backup starts with the next file or hour it can read; what it
        // left out is named at its end.
        return backup_ && OpenNext(buffer);
    }
    currentRow_ = 0;
    if (!LoadIndexRows("IFRAME_INDEX is zero.")) return backup_ && OpenNext(buffer);
    if (backup_ && endTime_ < keyTime) return false;  // nothing of the range is recorded
    // The row of the key time, or where a damaged row was left out, the
    // nearest in the direction of play.
    auto row = std::find_if(indexRows_.begin(), indexRows_.end(), [&](const index_row_s& r) {
        return forward ? r.keyTime >= keyTime : r.keyTime > keyTime;
    });
    if (!forward) {
        row = row == indexRows_.begin() ? indexRows_.end() : std::prev(row);
    }
    if (row == indexRows_.end()) {
        // The rows from the time on were left out (a cut file's lost tail,
        // damaged rows): the nearest playable second in the direction of
        // play lies in the next (previous) data file or hour.
        OLOG(kLogError) << "MID[" << mediaId_ << "], No playable second of the file from "
                        << keyTime << (forward ? " on" : " back");
        if (forward && !backup_) {
            const int64_t hourTime = reader->GetStartTime(false);
            reader->OpenMetaDataFile(hourTime != 0 ? hourTime : keyTime);
        }
        if (forward ? OpenNext(buffer) : OpenPrevious(buffer)) return true;
        OLOG(kLogFatal) << "MID[" << mediaId_ << "], Failed to start index.";
        return false;
    }
    currentRow_ = static_cast<size_t>(row - indexRows_.begin());
    if (!backup_) {
        const int64_t hourTime = reader->GetStartTime(false);
        if (reader->OpenMetaDataFile(hourTime != 0 ? hourTime : keyTime)) {
            LoadMetadata(keyTime, indexRows_.back().keyTime);
        }
    }
    bool positioned = false;
    if (forward) {
        positioned = SetReadBufferOffset(buffer, static_cast<int64_t>(row->keyOffset), true);
    } else {
        buffer.pass = 1;
        positioned = SetReadBufferOffset(buffer, RowEnd(currentRow_, buffer), false);
    }
    if (!positioned && buffer.retryCount == 0) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "], SetReadBufferOffset() failed.";
    }
    return positioned;
}

int64_t PlaybackMediaImpl::DataFileBound(bool forward) const {
    if (indexRows_.empty()) return 0;
    if (forward) {
        const index_row_s& last = indexRows_.back();
        const auto end = static_cast<int64_t>(last.endTime);
        return last.end && end > last.keyTime ? end : last.keyTime;
    }
    // The file is named after its first second, which need not have a key
    // frame.
    const auto file = reader_->GetCurrentDataFile();
    const int64_t start = file ? file->GetStartTime() : 0;
    return start > 0 && start < indexRows_.front().keyTime ? start : indexRows_.front().keyTime;
}

bool PlaybackMediaImpl::FindAcrossDrives(bool forward, std::shared_ptr<FileReader>& found,
                                         int64_t& at) {
    found.reset();
    at = 0;
    const int64_t bound = DataFileBound(forward);
    const auto trackId = static_cast<int32_t>(trackId_);
    if (bound == 0 || !channel_->HoldsHourElsewhere(reader_->GetDriveName(), trackId, bound)) {
        return true;
    }
    found = forward
                ? channel_->FindNextFileReader(mediaId_, trackId, bound, requestedProfile_.load(),
                                               backup_.load(), ChannelBusyFlag(), &at, &unreadable_)
                : channel_->FindPreviousFileReader(mediaId_, trackId, bound,
                                                   requestedProfile_.load(), backup_.load(),
                                                   ChannelBusyFlag(), &at, &unreadable_);
    if (!found) return !channelBusy_;
    // The reader's own data files of the hour are stepped through in place.
    if (at != 0 && found->GetFolderPath() == reader_->GetFolderPath()) {
        found.reset();
        at = 0;
    }
    return true;
}

bool PlaybackMediaImpl::OpenPrevious(ReadBuffer& buffer) {
    const int64_t leftHour = reader_->GetStartTime(false);
    const int64_t leftFile = DataFileBound(false);
    bool newHour = false;
    bool changed = false;
    std::shared_ptr<FileReader> previous;
    int64_t at = 0;
    if (!FindAcrossDrives(false, previous, at)) return false;
    if (previous || !reader_->OpenPreviousDataFile()) {
        if (!previous) {
            previous = channel_->FindPreviousFileReader(
                mediaId_, static_cast<int32_t>(trackId_), leftHour, requestedProfile_.load(),
                backup_.load(), ChannelBusyFlag(), &at, &unreadable_);
        }
        if (!previous) {
            if (!channelBusy_)
                OLOG(kLogError) << "MID[" << mediaId_ << "], Not found file reader. #3";
            return false;
        }
        std::vector<dual_track_row_s> dual;
        if (!previous->OpenDataFileAt(at, false) || !LoadDualTrackRows(*previous, dual)) {
            OLOG(kLogError) << "MID[" << mediaId_ << "], Not found data file. #3";
            // Passed by at the next try.
            unreadable_.insert(previous->GetFolderPath());
            return false;
        }
        const uint32_t profile = ProfileTypeOf(*previous);
        changed = profile != profileInUse_;
        profileInUse_ = profile;
        reader_ = std::move(previous);
        NoteReaderHour();
        dualTrackRows_ = std::move(dual);
        newHour = true;
    }
    buffer.lastWindow = 0;
    // Continuity means nothing across a change of profile or a gap between
    // the hours (or between the drives' data files of one hour).
    const bool gap =
        at != 0 ? at < leftFile - 1 : LastRecordedSecond(dualTrackRows_) < leftHour - 1;
    if (newHour && (changed || gap)) buffer.pass = 1;
    if (!LoadIndexRows("IFRAME_INDEX is zero. #3")) return false;
    currentRow_ = indexRows_.size() - 1;
    if (!SetReadBufferOffset(buffer, RowEnd(currentRow_, buffer), false)) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "], SetReadBufferOffset() failed. #3";
        return false;
    }
    return true;
}

bool PlaybackMediaImpl::OpenNext(ReadBuffer& buffer) {
    // Reading goes on past a data file or hour it cannot read (gone under
    // it, no rows left, an index damaged or held by another process) with
    // the next one it can; a backup names what it left out at its end. Each
    // failed try moves past one file or hour.
    // Bounded as well, should a file's or hour's bounds read back wrong.
    constexpr int kMostPassedBy = 10'000;
    bool unreadable = false;
    for (int tries = 0; !OpenNextOnce(buffer, unreadable); ++tries) {
        if (!unreadable || tries == kMostPassedBy) return false;
        unreadable = false;
    }
    return true;
}

bool PlaybackMediaImpl::OpenNextOnce(ReadBuffer& buffer, bool& unreadable) {
    bool changed = false;
    bool newHour = false;
    std::shared_ptr<FileReader> next;
    int64_t at = 0;
    if (!FindAcrossDrives(true, next, at)) return false;
    if (next || !OpenNextDataFileOfHour()) {
        if (!next) {
            next = channel_->FindNextFileReader(
                mediaId_, static_cast<int32_t>(trackId_), NextFrom(), requestedProfile_.load(),
                backup_.load(), ChannelBusyFlag(), &at, &unreadable_);
        }
        if (!next) {
            // A recording that goes on elsewhere (another drive) has its
            // next seconds indexed only with its next write.
            if (!channelBusy_ && buffer.retryCount == 0 &&
                !WaitForLiveSeconds(buffer, reader_->GetEndTime(false))) {
                OLOG(kLogError) << "MID[" << mediaId_ << "], Not found file reader. #2";
            }
            return false;
        }
        std::vector<dual_track_row_s> dual;
        if (!next->OpenDataFileAt(at, true) || (!backup_ && !LoadDualTrackRows(*next, dual))) {
            OLOG(kLogError) << "MID[" << mediaId_ << "], Not found data file. #2";
            // The hour is passed by: the next try looks past it.
            unreadable_.insert(next->GetFolderPath());
            unreadable = true;
            return false;
        }
        const uint32_t profile = ProfileTypeOf(*next);
        if (!backup_) {
            dualTrackRows_ = std::move(dual);
            changed = profile != profileInUse_;
        }
        profileInUse_ = profile;
        reader_ = std::move(next);
        NoteReaderHour();
        newHour = true;
    }
    buffer.lastWindow = 0;
    currentRow_ = 0;
    if (!LoadIndexRows("IFRAME_INDEX is zero. #2")) {
        // The next try looks past this file.
        unreadable = true;
        return false;
    }
    if (!backup_) {
        const int64_t hourTime = reader_->GetStartTime(false);
        const bool metadata =
            !newHour || reader_->OpenMetaDataFile(hourTime != 0 ? hourTime : indexRows_[0].keyTime);
        if (metadata) LoadMetadata(indexRows_.front().keyTime, indexRows_.back().keyTime);
    }
    const int64_t start = changed || LeadStoredElsewhere(*reader_, indexRows_.front())
                              ? static_cast<int64_t>(indexRows_.front().keyOffset)
                              : DataFile::kDataStart;
    if (!SetReadBufferOffset(buffer, start, true)) {
        if (buffer.retryCount == 0) {
            OLOG(kLogFatal) << "MID[" << mediaId_ << "], SetReadBufferOffset() failed. #2";
        }
        return false;
    }
    return true;
}

int64_t PlaybackMediaImpl::NextFrom() {
    const int64_t end = reader_->GetEndTime(false);
    if (end != 0 || indexRows_.empty()) return end;
    // The hour's index no longer says where the hour ends (gone or damaged
    // under the reader): the next hour is looked for after what was read.
    return indexRows_.back().keyTime;
}

bool PlaybackMediaImpl::OpenNextDataFileOfHour() {
    if (reader_->OpenNextDataFile()) return true;
    // A file of the hour that cannot be opened (gone) is passed by in a
    // backup: the files after it in the hour are its next.
    while (backup_ && reader_->HasNextDataFile()) {
        if (reader_->OpenNextDataFile()) return true;
    }
    return false;
}

bool PlaybackMediaImpl::WaitForLiveSeconds(ReadBuffer& buffer, int64_t time) {
    if (backup_ || buffer.reverse != 0 || speed_ != 1 || !channel_->IsRecordingAt(time)) {
        return false;
    }
    OLOG(kLogDebug) << "MID[" << mediaId_ << "] Retry start";
    buffer.retryCount = kRetryCount;
    buffer.lastTryTime = NowNs();
    return true;
}

bool PlaybackMediaImpl::PositionAgain(ReadBuffer& buffer) {
    if (!reader_) {
        if (OpenFirst(buffer, liveStart_)) return true;
        // What a failed try found is looked up afresh at the next one.
        reader_.reset();
        indexRows_.clear();
        dualTrackRows_.clear();
        currentRow_ = 0;
        return false;
    }
    if (buffer.lastWindow != 0) return OpenNext(buffer);
    return SetReadBufferOffset(buffer, buffer.windowStart, true);
}

bool PlaybackMediaImpl::LoadIndexRows(const char* zeroLine) {
    std::vector<index_row_s> rows;
    if (!ReadIndexRows(rows)) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "], " << zeroLine;
        return false;
    }
    indexRows_ = std::move(rows);
    return true;
}

bool PlaybackMediaImpl::ReadIndexRows(std::vector<index_row_s>& rows) {
    if (!reader_->GetIFrameIndex(rows) || rows.empty()) return false;
    std::sort(rows.begin(), rows.end(),
              [](const index_row_s& a, const index_row_s& b) { return a.keyTime < b.keyTime; });
    const auto file = reader_->GetCurrentDataFile();
    if (!file) return true;
    std::vector<int64_t> gone;
    KeepRowsInFile(rows, file->GetFileSize(), gone);
    if (!gone.empty()) {
        OLOG(kLogError) << "MID[" << mediaId_
                        << "] Indexed seconds lie past the end of the file. path = "
                        << file->GetPath() << ", seconds = " << gone.front() << ".." << gone.back();
        for (const int64_t second : gone) NoteLost(second);
    }
    return !rows.empty();
}

void PlaybackMediaImpl::NoteReaderHour() {
    if (!backup_ || !reader_) return;
    const int64_t first = reader_->GetStartTime(false);
    if (first <= 0) return;
    const int64_t hour = HourStart(first);
    if (std::find(reachedHours_.begin(), reachedHours_.end(), hour) == reachedHours_.end()) {
        reachedHours_.push_back(hour);
    }
}

bool PlaybackMediaImpl::LoadDualTrackRows(FileReader& reader, std::vector<dual_track_row_s>& rows) {
    if (!reader.GetDualTrackInfos(rows)) {
        OLOG(kLogError) << "MID[" << mediaId_ << "], Not found dual track info";
        return false;
    }
    std::sort(rows.begin(), rows.end(),
              [](const dual_track_row_s& a, const dual_track_row_s& b) { return a.time < b.time; });
    return true;
}

void PlaybackMediaImpl::LoadMetadata(int64_t from, int64_t to) {
    const auto file = reader_ ? reader_->GetMetaDataFile() : nullptr;
    if (!file) return;
    // What was delivered stays delivered.
    if (deliveredOnce_ && position_ != 0) from = std::max(from, position_ + 1);
    while (!metadata_.empty() && metadata_.back()->utc >= from) metadata_.pop_back();
    MetaDataFrames rows;
    if (from <= to) file->Read(from, to, rows);
    for (auto& row : rows) metadata_.push_back(std::move(row));
}

int64_t PlaybackMediaImpl::RowEnd(size_t row, const ReadBuffer& buffer) const {
    if (row + 1 < indexRows_.size()) return static_cast<int64_t>(indexRows_[row + 1].keyOffset);
    const index_row_s& last = indexRows_[row];
    if (last.end) return static_cast<int64_t>(last.endOffset);
    // A file still being written: as far as the buffer reaches.
    return static_cast<int64_t>(last.keyOffset) + Room(buffer);
}

bool PlaybackMediaImpl::PostRead(const std::shared_ptr<ReadBuffer>& buffer) {
    if (!reader_) {
        OLOG(kLogError) << "MID[" << mediaId_ << "], Not found recordfile";
        return false;
    }
    buffer->profile = static_cast<int32_t>(profileInUse_);
    buffer->scanKeyFrames = 1;
    NameWindowSeconds(*buffer);
    if (buffer->windowEnd <= buffer->windowStart) {
        // Nothing to read (a second too large for any buffer was skipped).
        buffer->readPosition = 0;
        buffer->bytesRead = 0;
        buffer->keyFrames.clear();
        buffer->ready = true;
        return true;
    }
    reader_->QueueRead(buffer);
    const std::shared_ptr<FileReader> reader = reader_;
    const std::shared_ptr<ReadSignal> signal = readSignal_;
    const bool posted = channel_->ReadData(
        reader->GetDriveName(), [reader, signal](unsigned queue, ReadCommandHandler::Done done) {
            reader->OnReadCommand(queue, [signal, done = std::move(done)](
                                             uint32_t q, uint32_t error, uint64_t bytes) {
                { std::lock_guard lock(signal->mutex); }
                signal->landed.notify_all();
                done(q, error, bytes);
            });
        });
    if (!posted) reader->CancelRead(buffer);
    return posted;
}

void PlaybackMediaImpl::NameWindowSeconds(ReadBuffer& buffer) const {
    buffer.seconds.clear();
    buffer.damaged.clear();
    buffer.damageNoted = 0;
    for (const index_row_s& row : indexRows_) {
        const auto offset = static_cast<int64_t>(row.keyOffset);
        if (offset < buffer.windowStart) continue;
        if (offset >= buffer.windowEnd) return;
        buffer.seconds.push_back({offset, row.keyTime, row.keySize});
    }
}

}  // namespace orvale::recorder
