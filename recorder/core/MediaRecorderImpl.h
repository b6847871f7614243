// The engine object behind MediaRecorder. It owns every long-lived piece of
// the engine: the thread pools, the buffer pool, the drive registry, the
// catalogue and the maintenance timer. The exported handle owns it.
//
// `mutex_` is the engine lock: Initialize and Finalize hold it for their whole
// run; the catalogue backup, the drive refresh, the drive and setting
// changes that touch the catalogue, and the configuration event take it. The
// registries guard themselves; walks over them visit a snapshot, outside the
// registry's lock (RegistryWalk.h). The maintenance job runs on the service
// pool and stops for good once Finalize cleared `maintenanceEnabled_`.
//
// No callback of a host (recorder status, configuration event, playback,
// search) is called while the engine lock is held, and nothing waits for one
// under it: a callback may call any method of the engine. Lock order: the
// engine lock, then a registry's lock or a recorder's; the playback
// container's lock is never taken under the engine lock.
//
// What the engine hands out (recorders, ARB recorders, playback media,
// searchers) is a shell in front of the object (HandedOut.h), kept in
// `graveyard_` until the destructor, so a host's pointer stays valid memory.
// A delete takes the object out of its registry, retires it (stopped; later
// calls refused) and lets go of it; so does Finalize, for every object
// handed out, and it empties the registries: the next Initialize and create
// make new objects from the catalogue. What a deleted object leaves behind
// is its shell only. Creating and deleting a channel's recorder and ARB
// recorder take the engine lock, so a create after a delete makes a new
// recorder, once the deleted one has written what it held.
//
// After Finalize (until Initialize) the calls that would change what the
// catalogue keeps, or hand out a recorder, are refused; each checks that
// under the engine lock, in the same hold as its work, so it either runs
// wholly before Finalize or is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/AsioThreadPool.h"
#include "common/ConcurrentMap.h"
#include "common/ConcurrentUnorderedMap.h"
#include "common/DeadlineTimer.h"
#include "recorder/api/MediaTypes.h"
#include "recorder/core/CatalogueFiles.h"
#include "recorder/core/Graveyard.h"
#include "recorder/core/HandedOut.h"
#include "recorder/core/PlaybackTimer.h"
#include "recorder/database/QzDatabase.h"
#include "recorder/playback/CalendarSearcher.h"
#include "recorder/playback/ForensicSearcher.h"
#include "recorder/playback/PlaybackMediaContainer.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/playback/TimelineSearcher.h"
#include "recorder/playback/TrackSearcher.h"
#include "recorder/recording/ArbRecorder.h"
#include "recorder/recording/Recorder.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/Drive.h"
#include "recorder/storage/RaidChecker.h"
#include "recorder/store/BufferPool.h"

namespace orvale::recorder {

using ChannelTableRows = std::map<std::string, media_channel_s>;

class MediaRecorderImpl {
  public:
    static constexpr int kMaintenancePeriodMs = 60'000;

    MediaRecorderImpl();
    ~MediaRecorderImpl();

    MediaRecorderImpl(const MediaRecorderImpl&) = delete;
    MediaRecorderImpl& operator=(const MediaRecorderImpl&) = delete;

    void Initialize();
    void Finalize(bool removeFiles);
    unsigned GetTrackId() const { return trackId_.load(); }
    void ChangeTrackId(int trackId);

    // --- recorders ---
    IRecorder* CreateRecorder(const std::string& channelId, const std::string& scheduleId,
                              int protocol, bool failover);
    IRecorder* GetRecorder(const std::string& channelId);
    void DeleteRecorder(const std::string& channelId);
    bool DeleteChannel(const std::string& channelId, bool removeData);
    bool SetSchedule(const std::string& scheduleId, const media_schedule_s& schedule,
                     const std::vector<media_holiday_s>& holidays);
    bool ResetSchedule(const std::string& scheduleId);
    unsigned GetExpectedRetention(const std::string& channelId);

    // --- ARB recorders: one per channel that has a recorder ---
    IArbRecorder* CreateArbRecorder(const std::string& channelId);
    IArbRecorder* GetArbRecorder(const std::string& channelId);
    void DeleteArbRecorder(const std::string& channelId);

    // --- settings ---
    void SetUseOverwrite(bool value);
    bool GetUseOverwrite() const { return useOverwrite_.load(); }
    // This engine object alone never overwrites while held; nothing stored.
    void HoldOverwriteOff(bool hold);
    // This engine object's drive and channel changes are kept out of the
    // catalogue while kept; nothing of them is stored.
    void KeepChangesInMemory(bool keep);
    void SetUseDualRecord(bool value);
    bool GetUseDualRecord() const { return useDualRecord_.load(); }
    void SetMinFreeSpace(unsigned mib);
    unsigned GetMinFreeSpace() const;
    // Raises this engine object's minimum free space to the largest one the
    // installation's hosts set (stored by their SetMinFreeSpace); stores
    // nothing.
    void KeepHostsMinFreeSpace();
    void SetDataFileSize(int64_t mib);
    int64_t GetDataFileSize() const;
    // The size of the read buffers of the pool that the next Initialize
    // makes. 0, and sizes whose whole sectors do not fit 32 bits, are
    // refused: they would make buffers that hold nothing.
    void SetBufferSize(unsigned bytes);
    unsigned GetBufferSize() const { return bufferSize_.load(); }
    void SetEncryptionInfo(const media_encrypt_s& info);
    media_encrypt_s GetEncryptionInfo() const;
    unsigned GetMaxPreRecordTimeForSetUp() const;
    void RegisterEventHandler(ConfigEventHandler handler);

    // --- drives ---
    void RefreshDrives();
    bool GetMediaDrive(std::vector<media_drive_s>& out);
    bool SetMediaDrive(const std::string& name, media_drive_status_e status);
    bool SetRecordDrives(const std::string& channelId, const std::string& driveLetters);
    media_drive_info_s GetMediaDriveSpace(const std::string& name) const;
    bool GetRecordedSeconds(const std::string& channelId, int64_t time,
                            std::vector<recorded_second_s>& seconds);

    // --- catalogue records: channels, ARB intervals, bookmarks, RAID ---
    // Each answers with its failure result (false, nothing, -1) while the
    // catalogue is not open.
    bool GetMediaChannel(const std::string& channelId, media_channel_s& channel);
    void getARB(const std::string& cameraId, std::map<long long, media_arb_s>& arbs);
    void getARBAll(std::map<long long, media_arb_s>& arbs);
    void insertARB(media_arb_s arb);
    void updateARB(const media_arb_s& arb);
    void deleteARB(const media_arb_s& arb);
    void RequestBookmark(const media_bookmark_s& bookmark, request_bookmark_type_s type);
    void GetBookmark(const std::string& guid, std::map<long long, media_bookmark_s>& bookmarks);
    long long InsertLastRowId();
    void getFailOverCameras(std::map<std::string, media_channel_s>& channels);
    void getRaidChecker(media_raid_info_s& info);

    // --- searchers (SearcherRegistry.cpp): one per sequence id and kind ---
    // Null when no channel is found (track, calendar, forensic) or the sequence id
    // is taken; the registry keeps the searcher until the delete.
    ITrackSearcher* CreateTrackSearcher(unsigned seqId);
    void DeleteTrackSearcher(unsigned seqId);
    ICalendarSearcher* CreateCalendarSearcher(unsigned seqId,
                                              const std::vector<std::string>& channelIds);
    void DeleteCalendarSearcher(unsigned seqId);
    ITimelineSearcher* CreateTimelineSearcher(unsigned seqId,
                                              const std::vector<std::string>& channelIds);
    void DeleteTimelineSearcher(unsigned seqId);
    IForensicSearcher* CreateForensicSearcher(unsigned seqId, const std::string& channelId);
    void DeleteForensicSearcher(unsigned seqId);
    // The channel that playback and searches reach under `channelId`: the
    // catalogue's, else one found on the drives without a catalogue row.
    std::shared_ptr<Channel> FindRecordedChannel(const std::string& channelId) const;

    // --- playback media (PlaybackRegistry.cpp) ---
    // At most this many media are registered (OpenMedia answers 0x445).
    static constexpr uint64_t kMaxPlaybackMedia = 128;
    // Null when the channel is unknown or the media id is taken anywhere.
    PlaybackMedia* CreatePlaybackMedia(unsigned mediaId, unsigned trackId,
                                       const std::string& channelId, const std::string& session);
    PlaybackMedia* GetPlaybackMedia(unsigned mediaId);
    // Stops the medium (no callback of it comes after this returns, unless
    // called from one of its own); the last one ends the timer thread.
    void DeletePlaybackMedia(unsigned mediaId);
    media_error_e OpenMedia(unsigned seqId, long long start, long long end, int trackId,
                            unsigned mediaId, const std::string& channelId, bool pause, bool backup,
                            unsigned profileType, const std::string& session,
                            OpenMediaCallback data, OpenMediaResponseCallback response);
    bool ControlMedia(unsigned seqId, unsigned controlType, unsigned mediaId, int speed,
                      long long time, unsigned profileType, const std::string& session,
                      ControlMediaResponseCallback response);

    // The maintenance job, callable directly (tests run it without waiting).
    // Its steps (backup, drive refresh, the status of each recorder) run
    // one after another, each on its own: one that fails stops no other.
    void RunMaintenance();

  private:
    void OpenCatalogue();
    void TakeImportCopy();
    bool RepairDamaged(const std::filesystem::path& path, bool fromBackup);
    bool MoveDamagedAside(const std::filesystem::path& path);
    bool OpenCatalogueFile(const std::filesystem::path& path);
    void ReadSettings();
    void BackupCatalogue();
    void LoadTrackId();
    void LoadTrackIdOfDrives();
    void ArmMaintenance();
    void OnMaintenanceTimer(const boost::system::error_code& error);
    void AddDrive(const media_drive_s& record);
    // A channel of this engine, known to the overwrite step of every other.
    std::shared_ptr<Channel> MakeChannel(const std::string& id, uint32_t retentionPeriod);
    void ScanChannelFolders();
    void ReleaseDriveFromChannels(const std::string& name);
    // The release of a drive from this engine's own channels, storing nothing.
    void ReleaseDriveInMemory(const std::string& name);
    // The catalogue row a new recorder of `channelId` records by: the stored
    // one (inserted when missing), or, while changes are kept in memory, one
    // of this engine's own. False when none can be had.
    bool ChannelRecordFor(const std::string& channelId, const std::string& scheduleId, int protocol,
                          bool failover, media_channel_s& record);
    void AddDriveToFailoverChannels(const std::string& name);
    void PostConfigEvent();
    // What the two stops below stopped: their callbacks hear of it through
    // HearStops, once the engine lock is let go.
    struct Stops {
        std::vector<std::shared_ptr<Recorder>> recorders;
        std::vector<std::shared_ptr<ArbRecorder>> arbs;
    };
    void StopAllRecorders(Stops& stops);
    void StopStartedArbRecorders(Stops& stops);
    static void HearStops(const Stops& stops);
    // Takes the channel's recorder and ARB recorder out of their registries
    // and retires them (under the engine lock); ReleaseRetired finishes that
    // after the lock is let go.
    struct Retired {
        std::shared_ptr<Recorder> recorder;
        bool recorderStopped = false;
        std::shared_ptr<ArbRecorder> arb;
        bool arbStopped = false;
    };
    Retired RetireRecordersOf(const std::string& channelId);
    // Every recorder and ARB recorder, for Finalize (under the engine lock).
    std::vector<Retired> RetireAllRecorders();
    // Every medium taken out of the container and retired, the timer thread
    // stopped: Finalize's playback step, under no engine lock.
    void RetireAllPlayback();
    // DeleteChannel's steps under the engine lock; nothing once finalized.
    std::optional<Retired> DeleteChannelLocked(const std::string& channelId, bool removeData);
    // Under the engine lock: true (logged) when the engine is finalized.
    bool RefusedFinalized(const char* method) const;
    static void ReleaseRetired(const Retired& retired);
    // Every channel FindRecordedChannel reaches, each id once.
    std::vector<std::shared_ptr<Channel>> AllRecordedChannels() const;
    void ClearSearchers();
    // Under the playback container's hold: creates and registers a medium
    // and starts the timer thread.
    MediumShell* RegisterMedium(unsigned mediaId, unsigned trackId, const std::string& channelId,
                                const std::string& session,
                                const std::shared_ptr<BufferPool>& buffers);
    std::shared_ptr<BufferPool> ReadBufferPool() const;
    // The playback timer thread stopped and joined, every medium stopped for
    // good and forgotten: the engine's last playback step.
    void EndPlayback();
    uint64_t DriveRecordRate(const Drive& drive, const ChannelTableRows& rows) const;
    void ForgetVanishedDrives(std::map<std::string, media_drive_s>& stored);
    std::vector<std::shared_ptr<Drive>> DrivesInUse() const;
    // The catalogue object, read under the engine lock: Initialize may
    // replace it while a caller on another thread reaches for a table.
    std::shared_ptr<QzDatabase> Catalogue() const;

    mutable std::recursive_mutex mutex_;
    ConfigEventHandler eventHandler_;  // under mutex_
    std::atomic<unsigned> trackId_{1};
    int64_t lastTime_ = 0;
    mutable std::mutex encryptMutex_;
    media_encrypt_s encryptInfo_;
    std::atomic<bool> useOverwrite_{true};  // the stored setting
    bool OverwriteInEffect() const { return useOverwrite_ && !overwriteHeldOff_; }
    // Hands the overwrite in effect to every channel; under mutex_.
    void ApplyOverwrite(const char* caller);
    std::atomic<bool> overwriteHeldOff_{false};
    std::atomic<bool> changesInMemory_{false};
    bool StoresChanges() const { return !changesInMemory_; }
    std::atomic<bool> useDualRecord_{true};
    std::atomic<uint64_t> minFreeSpace_{0x80000000ULL};
    std::atomic<bool> minFreeSpaceSet_{false};  // by the caller: stored at each open
    void StoreMinFreeSpace();
    std::atomic<int64_t> dataFileSize_{0x19000000LL};
    std::atomic<unsigned> bufferSize_{0x400000U};

    std::shared_ptr<common::AsioThreadPool> drivePool_;
    std::shared_ptr<common::AsioThreadPool> recorderPool_;
    std::shared_ptr<common::AsioThreadPool> servicePool_;
    // Where playback media start reading for an open, off the timer thread.
    std::shared_ptr<common::AsioThreadPool> openPool_;
    std::shared_ptr<BufferPool> bufferPool_;
    std::shared_ptr<ConcurrentMap<std::string, std::shared_ptr<Drive>>> drives_;
    using ChannelRegistry = ConcurrentUnorderedMap<std::string, std::shared_ptr<Channel>>;
    std::shared_ptr<ChannelRegistry> channels_;          // channels of the catalogue
    std::shared_ptr<ChannelRegistry> unlistedChannels_;  // found on disk only
    // Every channel of both registries, for the overwrite step.
    std::shared_ptr<ChannelDirectory> channelDirectory_;
    using RecorderRegistry = ConcurrentUnorderedMap<std::string, std::shared_ptr<Recorder>>;
    std::shared_ptr<RecorderRegistry> recorders_;
    using ArbRecorderRegistry = ConcurrentUnorderedMap<std::string, std::shared_ptr<ArbRecorder>>;
    std::shared_ptr<ArbRecorderRegistry> arbRecorders_;
    // The shells handed out for the registered recorders, ARB recorders and
    // media (the registered objects' only; graveyard_ owns every shell).
    using RecorderShells = ConcurrentUnorderedMap<std::string, RecorderShell*>;
    std::shared_ptr<RecorderShells> recorderShells_;
    using ArbShells = ConcurrentUnorderedMap<std::string, ArbRecorderShell*>;
    std::shared_ptr<ArbShells> arbShells_;
    using MediumShells = ConcurrentUnorderedMap<unsigned, MediumShell*>;
    std::shared_ptr<MediumShells> mediumShells_;
    uint32_t recorderCounter_ = 0;  // under mutex_; hands out write offsets 0..9
    template <class Searcher>
    using SearcherRegistry = ConcurrentUnorderedMap<unsigned, std::shared_ptr<Searcher>>;
    std::shared_ptr<SearcherRegistry<TrackSearcher>> trackSearchers_;
    std::shared_ptr<SearcherRegistry<CalendarSearcher>> calendarSearchers_;
    std::shared_ptr<SearcherRegistry<TimelineSearcher>> timelineSearchers_;
    std::shared_ptr<SearcherRegistry<ForensicSearcher>> forensicSearchers_;
    Graveyard graveyard_;  // every shell handed out
    // Playback: the container's lock is never taken under the engine lock
    // (callbacks on the timer thread hold it and may call into the engine).
    std::shared_ptr<PlaybackMediaContainer> playbackMedia_;
    std::unique_ptr<PlaybackTimer> playbackTimer_;
    std::shared_ptr<common::DeadlineTimer> maintenanceTimer_;
    bool maintenanceEnabled_ = false;  // under mutex_
    std::atomic<bool> finalized_{false};
    std::shared_ptr<QzDatabase> catalogue_;
    CatalogueFiles catalogueFiles_;
    // Replaced by each RAID query; the query runs on it under raidMutex_, so
    // a checker is never released while another thread is inside it.
    std::mutex raidMutex_;
    std::shared_ptr<RaidChecker> raidChecker_;
};

}  // namespace orvale::recorder
