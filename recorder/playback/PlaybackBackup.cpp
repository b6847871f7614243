// A backup (export): the whole range delivered on a worker thread without
// pacing, one step per lock, waiting for each read outside the lock, and one
// final header at the end.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/store/HourFileName.h"
#include "recorder/store/IndexFile.h"

namespace orvale::recorder {

using common::kLogDebug;
using common::kLogError;

namespace {

// How long a backup sleeps at most before it looks at its read again, should
// a completion's wake-up be missed.
constexpr auto kReadPoll = std::chrono::milliseconds(1);
constexpr int64_t kHour = 3600;

// The recorded seconds of [from, to] of the profile as far as a damaged
// index lists them whole: its dual-track rows, or else its key-frame rows
// (main profile); false when neither can be read.
bool ListedSeconds(IndexFile& file, bool mainProfile, int64_t from, int64_t to,
                   std::vector<int64_t>& seconds) {
    std::vector<dual_track_row_s> rows;
    if (file.ReadDualTrackRows(rows)) {
        for (const dual_track_row_s& row : rows) {
            if ((mainProfile ? row.high : row.low) && row.time >= from && row.time <= to) {
                seconds.push_back(row.time);
            }
        }
        return true;
    }
    std::vector<index_row_s> keys;
    if (!mainProfile || !file.ReadAllIndexRows(keys)) return false;
    for (const index_row_s& key : keys) {
        if (key.keyTime >= from && key.keyTime <= to) seconds.push_back(key.keyTime);
    }
    return true;
}

// Whether a track folder whose index is missing holds data files.
bool HoldsDataFiles(const std::filesystem::path& track) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(track, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto extension = it->path().extension();
        if (extension == ".kvthdt" || extension == ".kvtldt") return true;
    }
    return false;
}

// "a" for a second, "a..b" for a span of them.
std::string SpanText(const std::pair<int64_t, int64_t>& span) {
    return span.first == span.second
               ? std::to_string(span.first)
               : std::to_string(span.first) + ".." + std::to_string(span.second);
}

}  // namespace

void PlaybackMediaImpl::RunBackup(int seqID, OpenMediaResponseCallback response) {
    {
        std::lock_guard lock(mutex_);
        if (retired_) return;
        ListBackupHours();
        PendingResponse answer;
        answer.seqID = static_cast<uint32_t>(seqID);
        answer.isOpen = true;
        answer.startReading = true;
        answer.openResponse = std::move(response);
        pending_.push_back(std::move(answer));
    }
    try {
        for (;;) {
            // Whoever waits for the lock goes first (a caller's thread, or a
            // tick that came before this medium became a backup).
            while (lockWaiters_.load() > 0) std::this_thread::yield();
            std::shared_ptr<ReadBuffer> waitFor;
            bool more = false;
            {
                std::lock_guard lock(mutex_);
                // A stop on another thread may be sending the final header.
                AwaitOtherCallout();
                more = Step(0);
                waitFor = std::move(backupWait_);
            }
            if (!more) break;
            if (waitFor) WaitForRead(*waitFor);
        }
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        FailBackup(e.what());
        return;
    } catch (...) {
        std::lock_guard lock(mutex_);
        FailBackup("unknown");
        return;
    }
    std::lock_guard lock(mutex_);
    AwaitOtherCallout();
    StopReading();
    // The final header goes once the medium is stopped: the host may open
    // it again from there. What was asked while the export ran (refused
    // opens, controls) is answered here: the ticks never come to a backup
    // medium. What a host asks from the final header on is not.
    const size_t asked = pending_.size();
    FlushOwed();
    for (size_t i = 0; i < asked && backup_ && !retired_ && !pending_.empty(); ++i) AnswerFront();
}

// An export cut short by an exception (a callback that threw) still ends
// with one final header, which says that it failed.
void PlaybackMediaImpl::FailBackup(const char* what) {
    holdFinalHeader_ = false;
    heldFinalMarker_ = -1;
    EndBackup(4);
    StopAfterException(what);
    FlushOwed();
}

void PlaybackMediaImpl::WaitForRead(const ReadBuffer& buffer) {
    std::unique_lock lock(readSignal_->mutex);
    readSignal_->landed.wait_for(lock, kReadPoll, [&buffer] { return IsFinished(buffer); });
}

void PlaybackMediaImpl::EndBackup(int32_t marker) {
    if (finalHeaderSent_) return;
    if (holdFinalHeader_) {
        // The open is being answered: the header follows the answer.
        heldFinalMarker_ = marker;
        return;
    }
    finalHeaderSent_ = true;
    // An export that left out a second is no complete export; one that was
    // stopped left out nothing.
    if (marker == 3 || marker == 4) NoteUndelivered();
    if (marker == 3 && (secondLost_ || MissedHours() || LeftOutSeconds())) marker = 4;
    OLOG(kLogDebug) << "MID[" << mediaId_ << "], backup end"
                    << (marker == 3 ? std::string() : ", backup_status=" + std::to_string(marker));
    if (!lostSeconds_.empty() || !lostSpans_.empty()) {
        std::vector<std::pair<int64_t, int64_t>> items(lostSpans_);
        for (const int64_t second : lostSeconds_) items.emplace_back(second, second);
        std::sort(items.begin(), items.end());
        std::string seconds;
        for (const auto& item : items) seconds += (seconds.empty() ? "" : ",") + SpanText(item);
        OLOG(kLogError) << "MID[" << mediaId_ << "], Seconds not exported = " << seconds;
    }
    playback_media_header_s header;
    header.mediaId = mediaId_;
    header.kind = 1;
    header.backup = 1;
    header.video.endMarker = marker;
    // Sent once what ends the export is done (FlushOwed): a host that opens
    // the medium again from the header finds it stopped.
    const std::shared_ptr<OpenMediaCallback> callback = dataCallback_;
    if (callback && *callback && !retired_ && !muted_) owed_.push_back({header, callback});
}

void PlaybackMediaImpl::ListBackupHours() {
    backupHours_.clear();
    reachedHours_.clear();
    backupSeconds_.clear();
    unreadable_.clear();
    unreadableSeconds_.clear();
    lostSpans_.clear();
    if (!channel_ || startTime_ <= 0 || endTime_ < startTime_) return;
    const auto trackId = static_cast<int32_t>(trackId_);
    // The export starts at the first key frame of its range: the seconds
    // before it are none of its own. It reads the profile asked for.
    int64_t firstKey = 0;
    const bool mainProfile = ExportsMainProfile();
    const int profile = mainProfile ? kProfileNormal : kProfileLow;
    for (int64_t hour = HourStart(startTime_); hour <= endTime_; hour += kHour) {
        std::list<std::shared_ptr<IndexFile>> files;
        if (!channel_->ListIndexFiles(trackId, hour, hour, files)) continue;
        const int64_t from = std::max(hour, startTime_);
        const int64_t to = std::min(hour + kHour - 1, endTime_);
        bool listed = false;
        for (const auto& file : files) {
            const IndexFile::Whole whole = file->CheckWhole();
            if (whole != IndexFile::Whole::kSound) {
                if (whole != IndexFile::Whole::kMissing ||
                    HoldsDataFiles(file->GetPath().parent_path())) {
                    NoteUnreadableHour(*file, whole, from, to);
                }
                continue;
            }
            if (!file->HasRecord(from, to)) continue;
            if (!listed) backupHours_.push_back(hour);
            listed = true;
            index_row_s key;
            if (firstKey == 0 && file->FindIndexRow(profile, key, from, true)) {
                firstKey = key.keyTime;
            }
            std::vector<dual_track_row_s> rows;
            if (!file->ReadDualTrackRows(rows)) continue;
            for (const dual_track_row_s& row : rows) {
                if ((mainProfile ? row.high : row.low) && row.time >= from && row.time <= to) {
                    backupSeconds_.push_back(row.time);
                }
            }
        }
    }
    std::sort(backupSeconds_.begin(), backupSeconds_.end());
    backupSeconds_.erase(std::unique(backupSeconds_.begin(), backupSeconds_.end()),
                         backupSeconds_.end());
    backupSeconds_.erase(backupSeconds_.begin(),
                         std::lower_bound(backupSeconds_.begin(), backupSeconds_.end(),
                                          firstKey != 0 ? firstKey : endTime_ + 1));
    // Those of the hours it cannot read count whether or not the export
    // starts before them.
    backupSeconds_.insert(backupSeconds_.end(), unreadableSeconds_.begin(),
                          unreadableSeconds_.end());
    std::sort(backupSeconds_.begin(), backupSeconds_.end());
    backupSeconds_.erase(std::unique(backupSeconds_.begin(), backupSeconds_.end()),
                         backupSeconds_.end());
}

void PlaybackMediaImpl::NoteUnreadableHour(IndexFile& file, IndexFile::Whole whole, int64_t from,
                                           int64_t to) {
    unreadable_.insert(file.GetPath().parent_path());
    OLOG(kLogError) << "MID[" << mediaId_ << "], An hour of the export cannot be read"
                    << (whole == IndexFile::Whole::kHeld ? " (another process holds it)" : "")
                    << ". path = " << file.GetPath();
    const bool mainProfile = ExportsMainProfile();
    if (whole == IndexFile::Whole::kDamaged &&
        ListedSeconds(file, mainProfile, from, to, unreadableSeconds_)) {
        return;
    }
    secondLost_ = true;
    lostSpans_.emplace_back(from, to);
}

void PlaybackMediaImpl::NoteUndelivered() {
    for (const int64_t second : backupSeconds_) {
        if (!std::binary_search(exportedSeconds_.begin(), exportedSeconds_.end(), second)) {
            NoteLost(second);
        }
    }
}

bool PlaybackMediaImpl::MissedHours() const {
    bool missed = false;
    for (const int64_t hour : backupHours_) {
        if (std::find(reachedHours_.begin(), reachedHours_.end(), hour) != reachedHours_.end()) {
            continue;
        }
        OLOG(kLogError) << "MID[" << mediaId_
                        << "], An hour of the export was gone when it was reached. hour = " << hour;
        missed = true;
    }
    return missed;
}

}  // namespace orvale::recorder
