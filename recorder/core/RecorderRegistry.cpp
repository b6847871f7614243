// The engine's recorder registry: creating, finding and deleting the
// recorders of channels, deleting channels, schedules, the track id and the
// retention estimate.
#include <filesystem>
#include <vector>

#include "common/Log.h"
#include "recorder/core/ChannelIdCheck.h"
#include "recorder/core/MediaRecorderImpl.h"
#include "recorder/core/RegistryWalk.h"
#include "recorder/database/ArbTable.h"
#include "recorder/database/BookmarkTable.h"
#include "recorder/database/ChannelTable.h"

namespace orvale::recorder {

using common::kLogError;
using common::kLogInfo;
using common::kLogWarning;

IRecorder* MediaRecorderImpl::CreateRecorder(const std::string& channelId,
                                             const std::string& scheduleId, int protocol,
                                             bool failover) {
    if (!CheckChannelId(channelId, "CreateRecorder")) return nullptr;
    std::lock_guard lock(mutex_);
    if (RefusedFinalized("CreateRecorder")) return nullptr;
    if (RecorderShell* existing = recorderShells_->Find(channelId)) return existing;
    const auto table = catalogue_->GetChannelTable();
    if (!table || !bufferPool_) return nullptr;

    media_channel_s record;
    if (!ChannelRecordFor(channelId, scheduleId, protocol, failover, record)) return nullptr;

    Channel::Drives named;
    for (const char letter : record.disk) {
        if (auto drive = drives_->Find(std::string(1, letter))) named.push_back(std::move(drive));
    }
    std::shared_ptr<Channel> channel = channels_->Find(channelId);
    if (channel) {
        channel->AddDrives(named);
        channel->SetRetentionPeriod(record.retentionTime);
    } else {
        channel = MakeChannel(channelId, record.retentionTime);
        channel->AddDrives(named);
        channels_->Insert(channelId, channel);
    }

    const uint32_t recordTime = recorderCounter_;
    recorderCounter_ = (recorderCounter_ + 1) % 10;
    // Not make_shared: the shell's weak reference must not keep its memory.
    const std::shared_ptr<Recorder> recorder(
        new Recorder(static_cast<int32_t>(trackId_.load()), channel, GetEncryptionInfo(),
                     record.scheduleId, dataFileSize_.load(), recorderPool_.get(),
                     StoresChanges() ? catalogue_ : nullptr, recordTime));
    // The engine's dual-record switch holds for recorders made after it changed.
    if (!useDualRecord_) recorder->SetUseLowProfile(false);
    RecorderShell* shell = graveyard_.Make<RecorderShell>(recorder);
    recorders_->Insert(channelId, recorder);
    recorderShells_->Insert(channelId, shell);
    return shell;
}

// While changes are kept in memory the channel is this engine's own, made
// from the call alone: a host's row of the same id (its drives, its schedule)
// is neither used nor touched, and no row is added.
bool MediaRecorderImpl::ChannelRecordFor(const std::string& channelId,
                                         const std::string& scheduleId, int protocol, bool failover,
                                         media_channel_s& record) {
    const auto table = catalogue_->GetChannelTable();
    record.id = channelId;
    if (StoresChanges() && table->Select(record)) return true;
    record = media_channel_s{};
    record.id = channelId;
    drives_->ForEach([&record](const std::shared_ptr<Drive>& drive) {
        if (drive->GetStatus() == MEDIA_DRIVE_STATUS_ALLOCATE) record.disk += drive->GetName();
    });
    record.scheduleId = scheduleId;
    record.protocol = protocol;
    record.failoverStatus = failover;
    return !StoresChanges() || table->Insert(record);
}

IRecorder* MediaRecorderImpl::GetRecorder(const std::string& channelId) {
    return recorderShells_->Find(channelId);
}

// Under the engine lock, as CreateRecorder: a create that comes after makes
// a new recorder, and only once this one has written what it held into the
// channel. Its callback hears the stop after the lock is let go.
void MediaRecorderImpl::DeleteRecorder(const std::string& channelId) {
    Retired retired;
    {
        std::lock_guard lock(mutex_);
        recorderShells_->Erase(channelId);
        retired.recorder = recorders_->Take(channelId);
        if (!retired.recorder) return;
        retired.recorderStopped = retired.recorder->Retire();
    }
    // The recorder goes with `retired`, unless a call through its shell or a
    // job of its own still holds it.
    ReleaseRetired(retired);
}

MediaRecorderImpl::Retired MediaRecorderImpl::RetireRecordersOf(const std::string& channelId) {
    Retired retired;
    arbShells_->Erase(channelId);
    retired.arb = arbRecorders_->Take(channelId);
    if (retired.arb) retired.arbStopped = retired.arb->Retire();
    recorderShells_->Erase(channelId);
    retired.recorder = recorders_->Take(channelId);
    if (retired.recorder) retired.recorderStopped = retired.recorder->Retire();
    return retired;
}

std::vector<MediaRecorderImpl::Retired> MediaRecorderImpl::RetireAllRecorders() {
    std::vector<Retired> all;
    arbShells_->Clear();
    for (auto& arb : arbRecorders_->TakeAll()) {
        Retired one;
        one.arb = std::move(arb);
        one.arbStopped = one.arb->Retire();
        all.push_back(std::move(one));
    }
    recorderShells_->Clear();
    for (auto& recorder : recorders_->TakeAll()) {
        Retired one;
        one.recorder = std::move(recorder);
        one.recorderStopped = one.recorder->Retire();
        all.push_back(std::move(one));
    }
    return all;
}

void MediaRecorderImpl::ReleaseRetired(const Retired& retired) {
    if (retired.arb) retired.arb->ReleaseRetired(retired.arbStopped);
    if (retired.recorder) retired.recorder->ReleaseRetired(retired.recorderStopped);
}

bool MediaRecorderImpl::DeleteChannel(const std::string& channelId, bool removeData) {
    OLOG(kLogInfo) << "ready for delete channel[" << channelId << "]";
    if (!CheckChannelId(channelId, "DeleteChannel")) return false;
    // Before the engine lock, which a playback callback holding the
    // container's lock may be waiting for.
    playbackMedia_->EraseByChannel(channelId);
    const std::optional<Retired> retired = DeleteChannelLocked(channelId, removeData);
    if (!retired) return false;
    // The callbacks hear of the stops with the engine lock let go.
    ReleaseRetired(*retired);
    OLOG(kLogInfo) << "Deleted channel[" << channelId << "]";
    return true;
}

// The recorders stop before the channel's data goes, so nothing they held
// is written after it.
std::optional<MediaRecorderImpl::Retired> MediaRecorderImpl::DeleteChannelLocked(
    const std::string& channelId, bool removeData) {
    std::lock_guard lock(mutex_);
    if (RefusedFinalized("DeleteChannel")) return std::nullopt;
    Retired retired = RetireRecordersOf(channelId);
    // The object kept by an earlier delete without data, which playback and
    // searches still reach.
    const auto kept = unlistedChannels_->Find(channelId);
    if (const auto channel = channels_->Find(channelId)) {
        // Space kept for its next files is no longer needed by anyone.
        channel->ReleaseReservedSpace();
        if (removeData) {
            channel->RemoveAllMediaData();
            if (kept && kept != channel) kept->RemoveAllMediaData();
            unlistedChannels_->Erase(channelId);
        } else {
            // It takes the place of the kept one and knows its drives too.
            if (kept) {
                Channel::Drives recorded;
                kept->GetRecordedDrives(recorded);
                for (const auto& drive : recorded) channel->AddRecordedDrive(drive);
            }
            unlistedChannels_->Erase(channelId);
            unlistedChannels_->Insert(channelId, channel);
        }
        channels_->Erase(channelId);
    } else if (removeData) {
        unlistedChannels_->Erase(channelId);
        std::vector<std::shared_ptr<Drive>> all;
        drives_->Values(all);
        try {
            for (const auto& drive : all) drive->RemoveChannel(channelId);
        } catch (const std::filesystem::filesystem_error& e) {
            OLOG(kLogError) << "CH[" << channelId
                            << "] Failed to delete record data. exception = " << e.what();
        }
    }
    // A channel of this engine's own has no rows; a host's of the same id
    // are the host's.
    if (!StoresChanges()) return retired;
    if (const auto arbs = catalogue_->GetArbTable()) arbs->DeleteByCameraId(channelId);
    if (const auto bookmarks = catalogue_->GetBookmarkTable()) bookmarks->DeleteByGuid(channelId);
    if (const auto table = catalogue_->GetChannelTable()) table->Delete(channelId);
    return retired;
}

bool MediaRecorderImpl::SetSchedule(const std::string& scheduleId, const media_schedule_s& schedule,
                                    const std::vector<media_holiday_s>& holidays) {
    WalkRegistry(*recorders_, "SetSchedule", [&](const std::shared_ptr<Recorder>& recorder) {
        std::string id = scheduleId;
        if (recorder->GetScheduleId() == id) recorder->SetSchedule(id, schedule, holidays);
    });
    return true;
}

bool MediaRecorderImpl::ResetSchedule(const std::string& scheduleId) {
    WalkRegistry(*recorders_, "ResetSchedule", [&](const std::shared_ptr<Recorder>& recorder) {
        if (recorder->GetScheduleId() == scheduleId) recorder->ResetSchedule();
    });
    return true;
}

void MediaRecorderImpl::ChangeTrackId(int trackId) {
    WalkRegistry(
        *recorders_, "ChangeTrackId",
        [trackId](const std::shared_ptr<Recorder>& recorder) { recorder->ChangeTrackId(trackId); });
}

void MediaRecorderImpl::StopAllRecorders(Stops& stops) {
    WalkRegistry(*recorders_, "StopRecording", [&stops](const std::shared_ptr<Recorder>& recorder) {
        if (recorder->StopRecordingUnheard()) stops.recorders.push_back(recorder);
    });
}

void MediaRecorderImpl::StopStartedArbRecorders(Stops& stops) {
    WalkRegistry(*arbRecorders_, "Stop ARB recorder",
                 [&stops](const std::shared_ptr<ArbRecorder>& arb) {
                     if (!arb->IsStarted()) return;
                     arb->Stop(false);
                     stops.arbs.push_back(arb);
                 });
}

void MediaRecorderImpl::HearStops(const Stops& stops) {
    VisitEach(stops.arbs, "Report ARB recorder stop",
              [](const std::shared_ptr<ArbRecorder>& arb) { arb->ReportStopped(); });
    VisitEach(stops.recorders, "Hear recorder stop",
              [](const std::shared_ptr<Recorder>& recorder) { recorder->AwaitStatusReports(); });
}

// Under the engine lock, as CreateRecorder and the deletes.
IArbRecorder* MediaRecorderImpl::CreateArbRecorder(const std::string& channelId) {
    if (!CheckChannelId(channelId, "CreateArbRecorder")) return nullptr;
    std::lock_guard lock(mutex_);
    if (RefusedFinalized("CreateArbRecorder")) return nullptr;
    if (ArbRecorderShell* existing = arbShells_->Find(channelId)) return existing;
    const auto channel = channels_->Find(channelId);
    if (!channel) {
        OLOG(kLogError) << "CH[" << channelId << "] Not found channel object.";
        return nullptr;
    }
    const auto recorder = recorders_->Find(channelId);
    if (!recorder) {
        OLOG(kLogError) << "CH[" << channelId << "] Not found recorder object.";
        return nullptr;
    }
    // Not make_shared: the shell's weak reference must not keep its memory.
    const std::shared_ptr<ArbRecorder> arb(
        new ArbRecorder(channel, dataFileSize_.load(), servicePool_.get()));
    arb->UseAudioRecord(recorder->UseAudioRecord());
    arb->UseEncrypt(recorder->UseEncrypt());
    media_schedule_s schedule{};
    std::vector<media_holiday_s> holidays;
    recorder->GetNormalSchedule(schedule, holidays);
    arb->SetSchedule(schedule);
    arb->SetHoliday(holidays);
    arb->SetEncryptType(GetEncryptionInfo());
    ArbRecorderShell* shell = graveyard_.Make<ArbRecorderShell>(arb);
    arbRecorders_->Insert(channelId, arb);
    arbShells_->Insert(channelId, shell);
    OLOG(kLogInfo) << "CH[" << channelId << "] Created ARB recorder.";
    return shell;
}

IArbRecorder* MediaRecorderImpl::GetArbRecorder(const std::string& channelId) {
    return arbShells_->Find(channelId);
}

void MediaRecorderImpl::DeleteArbRecorder(const std::string& channelId) {
    Retired retired;
    {
        std::lock_guard lock(mutex_);
        arbShells_->Erase(channelId);
        retired.arb = arbRecorders_->Take(channelId);
        if (!retired.arb) return;
        retired.arbStopped = retired.arb->Retire();
    }
    ReleaseRetired(retired);
}

unsigned MediaRecorderImpl::GetExpectedRetention(const std::string& channelId) {
    try {
        const auto channel = channels_->Find(channelId);
        if (!channel) {
            OLOG(kLogWarning) << "Failed to find the record channel.  channel = " << channelId;
            return 0;
        }
        Channel::Drives writable;
        channel->GetWritableDrives(writable);
        ChannelTableRows rows;
        if (const auto table = Catalogue()->GetChannelTable()) table->SelectAll(rows);
        uint64_t total = 0;
        for (const auto& drive : writable) {
            const uint64_t capacity = drive->GetCapacity();
            const uint64_t keep = drive->GetMinFreeSize();
            if (capacity <= keep) continue;
            const uint64_t rate = DriveRecordRate(*drive, rows);
            if (rate > 0) total += (capacity - keep) / rate;
        }
        const uint64_t hours = total / 3600;
        return hours >= 1 ? static_cast<unsigned>(hours - 1) : 0;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "Channel = " << channelId
                        << ", Expected Retention Time Exception : " << e.what();
        return 0;
    }
}

// Bytes per second the registered recorders of the drive's channels write.
uint64_t MediaRecorderImpl::DriveRecordRate(const Drive& drive,
                                            const ChannelTableRows& rows) const {
    uint64_t rate = 0;
    for (const auto& [id, row] : rows) {
        if (row.disk.find(drive.GetName()) == std::string::npos) continue;
        const auto recorder = recorders_->Find(id);
        if (!recorder) continue;
        uint32_t bits = recorder->GetBitrate(1) + recorder->GetBitrate(2);
        if (recorder->HasMetaFrames() && bits != 0) bits -= recorder->MetaBytesPerSecond();
        rate += 86 + bits / 8;
    }
    return rate;
}

}  // namespace orvale::recorder
