// The registry side of the playback media container: the lock with its
// deferred work, adding, finding, removing and stopping media. The session
// side (tick, session rows, control, moves) is PlaybackSessions.cpp.
#include "recorder/playback/PlaybackMediaContainer.h"

#include <exception>
#include <utility>

#include "common/Log.h"
#include "recorder/playback/MediumLock.h"
#include "recorder/playback/PlaybackMediaImpl.h"

namespace orvale::recorder {

using common::kLogDebug;
using common::kLogError;
using common::kLogFatal;

namespace {

void LogException(const std::exception& e) {
    OLOG(kLogFatal) << "Exception: " << e.what();
}

}  // namespace

std::shared_ptr<PlaybackMediaContainer> PlaybackMediaContainer::Create() {
    return std::shared_ptr<PlaybackMediaContainer>(new PlaybackMediaContainer());
}

// --- the lock ---

void PlaybackMediaContainer::Lock() {
    // The hold nests: depth_ counts this thread's holds, and the owner and the NoteOtherLock(1)
    // call are set only by the outermost one, so the matching NoteOtherLock(-1) in Unlock runs
    // once per outermost hold.
    mutex_.lock();
    if (depth_++ == 0) {
        owner_.store(std::this_thread::get_id());
        MediumLock::NoteOtherLock(1);
    }
}

// Work deferred by this thread's holds runs once its outermost hold ends,
// without the lock; work it defers in turn waits for that work's own hold.
void PlaybackMediaContainer::Unlock() {
    std::vector<std::function<void()>> work;
    if (--depth_ == 0) {
        owner_.store(std::thread::id());
        MediumLock::NoteOtherLock(-1);
        // The deferred list is taken while the mutex is still held, so work queued by another
        // thread after the unlock waits for that thread's own outermost release.
        work.swap(deferred_);
    }
    mutex_.unlock();
    for (auto& call : work) {
        // Each call is caught on its own, so one that throws neither skips the rest nor lets the
        // exception leave Unlock.
        try {
            call();
        } catch (const std::exception& e) {
            LogException(e);
        } catch (...) {
            OLOG(kLogFatal) << "Exception: unknown";
        }
    }
}

void PlaybackMediaContainer::AfterUnlock(std::function<void()> work) {
    if (HeldHere()) {
        deferred_.push_back(std::move(work));  // this thread holds the lock
        return;
    }
    // Without a hold on this thread, the work runs at once on the caller's thread.
    work();
}

// --- registry ---

bool PlaybackMediaContainer::Insert(uint32_t mediaId, const std::string& session, Medium medium) {
    Hold hold(*this);
    try {
        // An empty session makes Contains look in the session-less media and in every session, so
        // a media id is unique across the whole container; Contains takes a nested hold.
        if (Contains(mediaId, "")) {
            OLOG(kLogError)
                << "Failed to insert new PlaybackMediaImpl. Error : Duplicated mediaID = "
                << mediaId;
            return false;
        }
        if (session.empty()) {
            sessionLess_.emplace(mediaId, std::move(medium));
            return true;
        }
        auto& media = sessions_[session];
        media.emplace(mediaId, std::move(medium));
        rows_.try_emplace(session);  // a new session's row starts at zero
        return true;
    } catch (const std::exception& e) {
        LogException(e);
        return false;
    }
}

// Needs the lock held by the caller. An unknown session or id changes nothing; when a session's
// last medium goes, its row goes with it.
void PlaybackMediaContainer::RemoveFromSession(uint32_t mediaId, const std::string& session) {
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) return;
    found->second.erase(mediaId);
    if (!found->second.empty()) return;
    OLOG(kLogDebug) << "Erase SESSION[" << session << "]";
    rows_.erase(session);
    sessions_.erase(found);
}

// Returns true whether or not the medium was there; only an exception gives false.
bool PlaybackMediaContainer::Erase(uint32_t mediaId, const std::string& session) {
    Hold hold(*this);
    try {
        if (!session.empty()) {
            const auto found = sessions_.find(session);
            if (found == sessions_.end() || found->second.count(mediaId) == 0) return true;
            OLOG(kLogDebug) << "Erase MID[" << mediaId << "], SESSION[" << session << "], CNT["
                            << found->second.size() << "]";
            RemoveFromSession(mediaId, session);
            return true;
        }
        if (sessionLess_.erase(mediaId) != 0) {
            OLOG(kLogDebug) << "Erase MID[" << mediaId << "]";
            return true;
        }
        const std::string* name = SessionOf(mediaId);
        if (name == nullptr) return true;
        // The name is copied because RemoveFromSession may erase the session whose key the pointer
        // points into.
        const std::string owner = *name;
        OLOG(kLogDebug) << "Erase MID[" << mediaId << "], SESSION[" << owner << "], CNT["
                        << sessions_[owner].size() - 1 << "]";
        RemoveFromSession(mediaId, owner);
        return true;
    } catch (const std::exception& e) {
        LogException(e);
        return false;
    }
}

bool PlaybackMediaContainer::EraseByChannel(const std::string& channel) {
    Hold hold(*this);
    // Read before any work: a depth above 1 means the caller already held the lock, which decides
    // whether the removed media are muted first.
    const bool nested = depth_ > 1;
    std::vector<Medium> removed;
    try {
        for (auto it = sessionLess_.begin(); it != sessionLess_.end();) {
            if (it->second->GetChannelId() != channel) {
                ++it;
                continue;
            }
            OLOG(kLogDebug) << "Erase MID[" << it->first << "], CHANNEL[" << channel << "]";
            removed.push_back(it->second);
            it = sessionLess_.erase(it);
        }
        std::vector<std::string> names;
        // Names are gathered first because RemoveFromSession may erase sessions while they are
        // walked; SessionMedia returns a copy for the same reason.
        for (const auto& [name, media] : sessions_) names.push_back(name);
        for (const auto& name : names) {
            for (const auto& medium : SessionMedia(name)) {
                if (medium->GetChannelId() != channel) continue;
                OLOG(kLogDebug) << "Erase MID[" << medium->GetMediaId() << "], SESSION[" << name
                                << "], CNT[" << sessions_[name].size() << "]";
                removed.push_back(medium);
                RemoveFromSession(medium->GetMediaId(), name);
            }
        }
    } catch (const std::exception& e) {
        LogException(e);
        // Media already taken out of the maps are still retired when a later step throws.
        Retire(removed, nested);
        return false;
    }
    Retire(removed, nested);
    return true;
}

// Drops the media from the maps without stopping or retiring them.
void PlaybackMediaContainer::Clear() {
    Hold hold(*this);
    sessions_.clear();
    sessionLess_.clear();
    rows_.clear();
}

bool PlaybackMediaContainer::Contains(uint32_t mediaId, const std::string& session) {
    Hold hold(*this);
    try {
        if (!session.empty()) {
            const auto found = sessions_.find(session);
            return found != sessions_.end() && found->second.count(mediaId) != 0;
        }
        return sessionLess_.count(mediaId) != 0 || SessionOf(mediaId) != nullptr;
    } catch (const std::exception& e) {
        LogException(e);
        // An exception counts as present, so Insert refuses the id in that case.
        return true;
    }
}

PlaybackMediaContainer::Medium PlaybackMediaContainer::Find(uint32_t mediaId,
                                                            const std::string& session) {
    Hold hold(*this);
    try {
        if (!session.empty()) {
            const auto found = sessions_.find(session);
            if (found == sessions_.end()) return {};
            const auto medium = found->second.find(mediaId);
            return medium == found->second.end() ? Medium{} : medium->second;
        }
        if (const auto found = sessionLess_.find(mediaId); found != sessionLess_.end()) {
            return found->second;
        }
        const std::string* name = SessionOf(mediaId);
        // The name comes from SessionOf, so both lookups hit existing entries and operator[]
        // inserts nothing.
        return name == nullptr ? Medium{} : sessions_[*name][mediaId];
    } catch (const std::exception& e) {
        LogException(e);
        return {};
    }
}

// Counts session-less media and the media of every session.
uint64_t PlaybackMediaContainer::Size() {
    Hold hold(*this);
    uint64_t count = sessionLess_.size();
    for (const auto& [name, media] : sessions_) count += media.size();
    return count;
}

uint64_t PlaybackMediaContainer::SessionSize(const std::string& session) {
    Hold hold(*this);
    const auto found = sessions_.find(session);
    return found == sessions_.end() ? 0 : found->second.size();
}

bool PlaybackMediaContainer::IsBackupRunning() {
    Hold hold(*this);
    for (const auto& medium : AllMedia()) {
        if (medium->IsBackup()) return true;
    }
    return false;
}

void PlaybackMediaContainer::StopAll() {
    Hold hold(*this);
    try {
        for (auto& medium : AllMedia()) {
            // Stop runs after the outermost hold ends, without the container lock, and checks
            // IsOpened only at that time; each medium is moved out of the snapshot into its call.
            AfterUnlock([medium = std::move(medium)] {
                if (medium->IsOpened()) medium->Stop();
            });
        }
    } catch (const std::exception& e) {
        LogException(e);
    }
}

void PlaybackMediaContainer::RetireMedia(const std::vector<Medium>& media) {
    Hold hold(*this);
    // A depth above 1 means the caller held the lock before this hold began.
    Retire(media, depth_ > 1);
}

// `nested`: the operation was called with the lock held already (a callback
// on the timer thread), and a medium may be waiting for this very lock
// inside a callback of its own: it is muted now and stopped later.
void PlaybackMediaContainer::Retire(const std::vector<Medium>& media, bool nested) {
    for (const auto& medium : media) {
        if (nested) medium->Mute();
        // The Retire call is deferred until the outermost hold ends; with nested set, the medium
        // is muted at once.
        AfterUnlock([medium] { medium->Retire(); });
    }
}

// The caller gets every medium and the maps are emptied; nothing is stopped or retired here.
std::vector<PlaybackMediaContainer::Medium> PlaybackMediaContainer::TakeAll() {
    Hold hold(*this);
    std::vector<Medium> media = AllMedia();
    sessions_.clear();
    sessionLess_.clear();
    rows_.clear();
    return media;
}

void PlaybackMediaContainer::RetireAll() {
    std::vector<Medium> media;
    {
        Hold hold(*this);
        // The media are only snapshotted, not removed from the maps; RetireMedia takes a fresh
        // hold, so a caller already holding the lock gets them muted first.
        media = AllMedia();
    }
    RetireMedia(media);
}

// --- lookups under the lock ---

const std::string* PlaybackMediaContainer::SessionOf(uint32_t mediaId) const {
    for (const auto& [name, media] : sessions_) {
        if (media.count(mediaId) != 0) return &name;
    }
    return nullptr;
}

// Returns copies of the shared pointers, so the caller may remove media from the session while
// walking the result.
std::vector<PlaybackMediaContainer::Medium> PlaybackMediaContainer::SessionMedia(
    const std::string& session) const {
    std::vector<Medium> media;
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) return media;
    media.reserve(found->second.size());
    for (const auto& [id, medium] : found->second) media.push_back(medium);
    return media;
}

std::vector<PlaybackMediaContainer::Medium> PlaybackMediaContainer::AllMedia() const {
    std::vector<Medium> media;
    // Session-less media come first, then each session's media in map order.
    for (const auto& [id, medium] : sessionLess_) media.push_back(medium);
    for (const auto& [name, session] : sessions_) {
        for (const auto& [id, medium] : session) media.push_back(medium);
    }
    return media;
}

}  // namespace orvale::recorder
