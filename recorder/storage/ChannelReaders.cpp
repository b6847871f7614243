// The lookups of a channel's recorded hours: file readers, index and
// metadata file lists, track ids, the day test and read jobs.
//
// Every hour walk is clamped to the channel's recorded span, so a time far
// in the future or in the past costs no more than the hours that exist.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <utility>

#include "common/AsioThreadPool.h"
#include "common/Log.h"
#include "recorder/storage/Channel.h"
#include "recorder/store/HourFileName.h"

namespace orvale::recorder {

namespace fs = std::filesystem;
using common::kLogDebug;
using common::kLogError;
using common::kLogInfo;

namespace {

// Takes the shared lock, or with `busy` given only tries it (false, *busy
// set, when it is held exclusively).
bool LockShared(SharedLock& lock, bool* busy) {
    // With no busy pointer the call blocks until the shared lock is free, and it always succeeds.
    if (busy == nullptr) {
        lock.lock();
        return true;
    }
    *busy = !lock.try_lock();
    return !*busy;
}

// The finders' choice: the candidate nearest to `time` on its side.
std::function<bool(int64_t, int64_t)> NearestInDirection(int64_t time, bool forward) {
    // A best of 0 means nothing is taken yet, and both sides accept a time equal to `time`:
    // forward with time 100 takes 120, then 110, and refuses 90.
    return [time, forward](int64_t at, int64_t best) {
        if (forward) return at >= time && (best == 0 || at < best);
        return at <= time && (best == 0 || at > best);
    };
}

constexpr int64_t kHour = 3600;

// An empty path counts as absent, and a filesystem error reads as absent instead of throwing.
bool Exists(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

}  // namespace

// Fills a fresh vector, so a walk iterates its own list of drives.
Channel::Drives Channel::RecordedSnapshot() const {
    Drives drives;
    recordedDrives_->Values(drives);
    return drives;
}

// The oldest is the smallest positive oldest time over the drives and the newest is the largest
// newest time. With drive A at 7200 to 14400 and drive B at 0 to 0, the span is 7200 to 14400;
// when either end stays 0 there is no span.
std::optional<Channel::Span> Channel::RecordedSpan(const Drives& drives) const {
    int64_t oldest = 0;
    int64_t newest = 0;
    for (const auto& drive : drives) {
        const int64_t first = drive->GetOldestTime(id_);
        if (first > 0 && (oldest == 0 || first < oldest)) oldest = first;
        newest = std::max(newest, drive->GetNewestTime(id_));
    }
    if (oldest == 0 || newest == 0) return std::nullopt;
    return Span{oldest, newest};
}

template <class Visit>
void Channel::ForEachHour(const Drives& drives, int64_t start, int64_t end, Visit&& visit) const {
    // An empty or reversed range, or a channel with no recorded span, visits nothing.
    if (end < start) return;
    const auto span = RecordedSpan(drives);
    if (!span) return;
    // Both ends are clamped to the span, so a start far in the past begins at the oldest hour.
    const int64_t last = std::min(HourStart(end), span->newest);
    for (int64_t hour = std::max(HourStart(start), span->oldest); hour <= last; hour += kHour) {
        for (const auto& drive : drives) {
            // A visit returning true ends the whole walk, not just the hour; each hour is offered
            // to every drive in drive order.
            if (visit(*drive, hour)) return;
        }
    }
}

std::shared_ptr<FileReader> Channel::MakeReader(const Drive& drive, int64_t hour, int32_t trackId,
                                                uint32_t profileType) const {
    // Only kLowProfileType selects the low profile; any other value reads the normal one.
    const int kind = profileType == kLowProfileType ? kProfileLow : kProfileNormal;
    return FileReader::Create(drive.GetTrackPath(id_, hour, trackId), kind, drive.GetName(),
                              pool_->IoService(), bufferPool_, folders_);
}

// Walks hours from the hour of `time` toward the end of the span that `forward` picks. On each
// drive's track it asks rule.candidate for a time and rule.take whether that time beats the best
// so far. It returns the reader of the best, or null when there is none or an exception is thrown.
std::shared_ptr<FileReader> Channel::WalkReaders(uint32_t mediaId, int32_t trackId, int64_t time,
                                                 uint32_t profileType, bool forward,
                                                 const FinderRule& rule, bool* damaged) {
    try {
        const Drives drives = RecordedSnapshot();
        const auto span = RecordedSpan(drives);
        if (!span) {
            OLOG(kLogInfo) << "MID[" << mediaId << "], No Record";
            return nullptr;
        }
        std::shared_ptr<FileReader> kept;
        int64_t best = 0;
        // The start is clamped into the span; a time beyond the span on the walk's side leaves the
        // loop empty.
        const int64_t first = forward ? std::max(HourStart(time), span->oldest)
                                      : std::min(HourStart(time), span->newest);
        const int64_t step = forward ? kHour : -kHour;
        for (int64_t hour = first; forward ? hour <= span->newest : hour >= span->oldest;
             hour += step) {
            bool damagedHere = false;
            for (const auto& drive : drives) {
                const fs::path track = drive->GetTrackPath(id_, hour, trackId);
                // Tracks put in passBy by an earlier call are skipped without being opened.
                if (rule.passBy != nullptr && rule.passBy->count(track) != 0) continue;
                if (!Exists(track)) continue;
                auto reader = MakeReader(*drive, hour, trackId, profileType);
                reader->SetMediaId(mediaId);
                const auto candidate = rule.candidate(*reader, hour);
                // A track that gave no candidate is checked for a damaged index. A damaged one, or
                // one held elsewhere, joins passBy so that later walks sharing the set pass it by.
                if (!candidate) {
                    const auto index = reader->GetIndexFile();
                    const bool damagedIndex = index && index->FoundDamage();
                    damagedHere = damagedHere || damagedIndex;
                    if (rule.passBy != nullptr &&
                        (damagedIndex || (index && index->HeldElsewhere()))) {
                        rule.passBy->insert(track);
                    }
                }
                // On an equal time the reader already kept stays, so the earlier drive wins ties.
                if (!candidate || !rule.take(*candidate, best) || (kept && *candidate == best)) {
                    continue;
                }
                best = *candidate;
                kept = std::move(reader);
            }
            // The walk stops at the first hour where any drive gave an accepted candidate; later
            // hours on the walk are not opened.
            if (best != 0) break;
            // Only a damaged index in the hour of `time` itself ends the walk, and only when the
            // caller asked to hear of damage. When that hour lies outside the span it is never
            // visited and this never fires.
            if (damaged != nullptr && damagedHere && hour == HourStart(time)) {
                // The hour asked for cannot be read: no later (earlier) hour
                // stands in for it.
                OLOG(kLogError) << "MID[" << mediaId << "], the index of the hour of " << time
                                << " is damaged";
                *damaged = true;
                return nullptr;
            }
        }
        return kept;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "MID[" << mediaId << "], Exception" << e.what();
        return nullptr;
    }
}

std::shared_ptr<FileReader> Channel::FindFileReader(uint32_t mediaId, uint32_t trackId,
                                                    int64_t time, uint32_t profileType,
                                                    bool forward, bool* damaged) {
    OLOG(kLogInfo) << "MID[" << mediaId << "], FindFileReader() trackID=" << trackId
                   << ", STIME=" << time << ", ProfileType=" << profileType;
    SharedLock lock(mutex_);
    FinderRule rule;
    // Opens the hour's index and loads its start time before asking for the index at `time`; if
    // either fails, the track is dropped.
    rule.candidate = [&](FileReader& reader, int64_t hour) -> std::optional<int64_t> {
        if (!reader.OpenIndexFile(hour) || !reader.LoadStartTime()) return std::nullopt;
        return reader.FindIndexAt(time, forward);
    };
    rule.take = NearestInDirection(time, forward);
    return WalkReaders(mediaId, static_cast<int32_t>(trackId), time, profileType, forward, rule,
                       damaged);
}

// Unlike FindFileReader, this asks for the nearest index before loading the start time, and a
// nearest of 0 counts as none.
std::shared_ptr<FileReader> Channel::FindFileReader2(uint32_t mediaId, uint32_t trackId,
                                                     int64_t time, uint32_t profileType,
                                                     bool forward, bool* damaged) {
    OLOG(kLogInfo) << "MID[" << mediaId << "], FindFileReader2() trackID=" << trackId
                   << ", STIME=" << time;
    SharedLock lock(mutex_);
    FinderRule rule;
    rule.candidate = [&](FileReader& reader, int64_t hour) -> std::optional<int64_t> {
        if (!reader.OpenIndexFile(hour)) return std::nullopt;
        const int64_t nearest = reader.FindNearestIndex(time, forward);
        if (nearest == 0 || !reader.LoadStartTime()) return std::nullopt;
        return nearest;
    };
    rule.take = NearestInDirection(time, forward);
    return WalkReaders(mediaId, static_cast<int32_t>(trackId), time, profileType, forward, rule,
                       damaged);
}

std::shared_ptr<FileReader> Channel::FindNextFileReader(uint32_t mediaId, int32_t trackId,
                                                        int64_t time, uint32_t profileType,
                                                        bool fixedProfile, bool* busy, int64_t* at,
                                                        TrackFolders* passBy) {
    OLOG(kLogDebug) << "MID[" << mediaId << "], FindNextFileReader() STIME=" << time
                    << ", ProfileType=" << profileType;
    // `at` is cleared first, so a caller sees 0 on every early return.
    if (at != nullptr) *at = 0;
    // A time of 0 or below finds nothing.
    if (time < 1) return nullptr;
    SharedLock lock(mutex_, boost::defer_lock);
    // With busy given, an exclusive holder makes the call return null at once with *busy true
    // instead of waiting.
    if (!LockShared(lock, busy)) return nullptr;
    int64_t inHour = 0;
    FinderRule rule;
    rule.passBy = passBy;
    rule.candidate = [&](FileReader& reader, int64_t hour) -> std::optional<int64_t> {
        if (!reader.OpenIndexFile(hour)) return std::nullopt;
        // In the hour of `time` the candidate is the next record after `time`, and inHour keeps
        // the smallest such over the drives; in any later hour it is that hour's start time.
        if (hour == HourStart(time)) {
            const int64_t next = reader.FindRecordTimeBeyond(time, true, !fixedProfile);
            if (next == 0) return std::nullopt;
            if (inHour == 0 || next < inHour) inHour = next;
            return next;
        }
        const int64_t start = reader.GetStartTime(!fixedProfile);
        if (start == 0) return std::nullopt;
        return start;
    };
    // The take is strictly after `time`, unlike the finders' choice, so a record at `time` itself
    // is never returned.
    rule.take = [&](int64_t start, int64_t best) {
        return start > time && (best == 0 || start < best);
    };
    // The walk always runs forward and is passed no damage flag, so damage never stops it.
    auto reader = WalkReaders(mediaId, trackId, time, profileType, true, rule);
    // The walk ends with the first hour that had one: the hour of `time` when
    // any drive recorded after it there.
    if (reader && at != nullptr) *at = inHour;
    return reader;
}

std::shared_ptr<FileReader> Channel::FindPreviousFileReader(uint32_t mediaId, int32_t trackId,
                                                            int64_t time, uint32_t profileType,
                                                            bool fixedProfile, bool* busy,
                                                            int64_t* at, TrackFolders* passBy) {
    OLOG(kLogDebug) << "MID[" << mediaId << "], FindPreviousFileReader() STIME=" << time
                    << ", ProfileType=" << profileType;
    if (at != nullptr) *at = 0;
    if (time < 1) return nullptr;
    SharedLock lock(mutex_, boost::defer_lock);
    if (!LockShared(lock, busy)) return nullptr;
    int64_t inHour = 0;
    FinderRule rule;
    rule.passBy = passBy;
    rule.candidate = [&](FileReader& reader, int64_t hour) -> std::optional<int64_t> {
        if (!reader.OpenIndexFile(hour)) return std::nullopt;
        // Mirrors FindNextFileReader backward. In the hour of `time` the candidate is the last
        // record before it, with inHour keeping the largest over the drives; elsewhere it is the
        // hour's last index time. The start time must also load.
        const bool sameHour = hour == HourStart(time);
        const int64_t last = sameHour ? reader.FindRecordTimeBeyond(time, false, !fixedProfile)
                                      : reader.GetLastIndexTime(!fixedProfile);
        if (last == 0 || !reader.LoadStartTime()) return std::nullopt;
        if (sameHour && last > inHour) inHour = last;
        return last;
    };
    // The take is strictly before `time`, so a record at `time` itself is never returned.
    rule.take = [&](int64_t last, int64_t best) {
        return last < time && (best == 0 || last > best);
    };
    auto reader = WalkReaders(mediaId, trackId, time, profileType, false, rule);
    if (reader) {
        // Asked again only outside the hour of `time`: asked for any profile,
        // it could turn the reader to the other one.
        OLOG(kLogDebug) << "MID[" << mediaId << "], FileReader EndTime:"
                        << (inHour != 0 ? inHour : reader->GetLastIndexTime(!fixedProfile));
        // `at` gets inHour, which stays 0 unless some drive had a candidate in the hour of `time`.
        if (at != nullptr) *at = inHour;
    }
    return reader;
}

// Takes no channel lock. It is true when a recorded drive other than `driveName` has the track
// folder of that hour.
bool Channel::HoldsHourElsewhere(const std::string& driveName, int32_t trackId,
                                 int64_t time) const {
    const Drives drives = RecordedSnapshot();
    return std::any_of(drives.begin(), drives.end(), [&](const std::shared_ptr<Drive>& drive) {
        return drive->GetName() != driveName && Exists(drive->GetTrackPath(id_, time, trackId));
    });
}

bool Channel::ListIndexFiles(int32_t trackId, int64_t start, int64_t end,
                             std::list<std::shared_ptr<IndexFile>>& files) {
    SharedLock lock(mutex_);
    try {
        // Found files are appended to `files`, which is not cleared first. On an exception the
        // list keeps what was added before it, and false is returned.
        ForEachHour(RecordedSnapshot(), start, end, [&](const Drive& drive, int64_t hour) {
            const fs::path track = drive.GetTrackPath(id_, hour, trackId);
            if (Exists(track)) {
                files.push_back(
                    std::make_shared<IndexFile>(track / IndexFile::MakeFileName(hour), folders_));
            }
            // Returning false keeps the walk going over every hour and drive.
            return false;
        });
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << id_ << "] Exception: " << e.what();
        return false;
    }
}

bool Channel::ListMetaDataFiles(int32_t trackId, int64_t start, int64_t end,
                                std::list<std::shared_ptr<MetaDataFile>>& files) {
    SharedLock lock(mutex_);
    try {
        // Same walk as ListIndexFiles, making metadata files instead.
        ForEachHour(RecordedSnapshot(), start, end, [&](const Drive& drive, int64_t hour) {
            const fs::path track = drive.GetTrackPath(id_, hour, trackId);
            if (Exists(track)) {
                files.push_back(
                    MetaDataFile::Create(track / MetaDataFile::MakeFileName(hour), folders_));
            }
            return false;
        });
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << id_ << "], Exception" << e.what();
        return false;
    }
}

// Track ids gather into `trackIds` across hours and drives; the result is true even after an
// exception, which is only logged.
bool Channel::GetTrackIds(int64_t start, int64_t end, std::set<int>& trackIds) {
    try {
        ForEachHour(RecordedSnapshot(), start, end, [&](const Drive& drive, int64_t hour) {
            drive.ListTrackIds(drive.GetHourPath(id_, hour), trackIds);
            return false;
        });
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << id_ << "], Exception" << e.what();
    }
    return true;
}

// Takes no channel lock. Each track's index is opened and asked about the whole range in both
// profiles, and the first hour and track with a record ends the walk.
bool Channel::HasRecord(int64_t start, int64_t end) {
    bool found = false;
    try {
        ForEachHour(RecordedSnapshot(), start, end, [&](const Drive& drive, int64_t hour) {
            std::set<int> tracks;
            drive.ListTrackIds(drive.GetHourPath(id_, hour), tracks);
            for (const int track : tracks) {
                IndexFile index(
                    drive.GetTrackPath(id_, hour, track) / IndexFile::MakeFileName(hour), folders_);
                // A second recorded in the low profile alone is recorded too.
                if (index.EnsureOpen() && (index.HasRecord(start, end, kProfileNormal) ||
                                           index.HasRecord(start, end, kProfileLow))) {
                    found = true;
                    return true;
                }
            }
            return false;
        });
    } catch (const std::exception& e) {
        OLOG(kLogError) << "CH[" << id_ << "], Exception" << e.what();
    }
    return found;
}

// Only a recorded drive of that name is used; the result is false when there is none or when the
// drive's read handler refuses the command.
bool Channel::ReadData(const std::string& driveName, ReadJob job) {
    const auto drive = recordedDrives_->Find(driveName);
    if (!drive) {
        OLOG(kLogError) << "CH[" << id_
                        << "], Failed to find a recording Drive. name = " << driveName;
        return false;
    }
    ReadCommandHandler::ReadCommand command;
    command.start = std::move(job);
    // The completion holds the channel alive until the read ends.
    command.completion = [self = shared_from_this()](uint32_t queue, uint32_t error,
                                                     uint64_t bytes) {
        self->OnReadDone(queue, error, bytes);
    };
    return drive->GetReadCommandHandler()->Enqueue(id_, std::move(command));
}

// Only a nonzero error is acted on, by a log line; the queue and byte count are unused.
void Channel::OnReadDone(unsigned /*queue*/, unsigned error, uint64_t /*bytes*/) {
    if (error != 0) OLOG(kLogError) << "CH[" << id_ << "], Failed to read a data.";
}

}  // namespace orvale::recorder
