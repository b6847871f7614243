/*
 * Turns hour-folder, track-folder and file paths into one text key per hour, and counts how many
 * users each key has. Add raises the count under the exclusive lock and then marks the hour for
 * other processes; Release lowers it, drops the entry at zero, and unmarks; IsInUse only reads,
 * under the shared lock. FolderInUseRegistration ties one Add to one Release through its own
 * lifetime.
 */
#include "recorder/storage/FolderInUseContainer.h"

#include "common/Log.h"
#include "recorder/storage/HourLocks.h"

namespace orvale::recorder {

std::string HourFolderKey(const std::filesystem::path& hourFolder) {
    std::string key = hourFolder.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::string HourFolderKeyOfTrackFolder(const std::filesystem::path& trackFolder) {
    // Stripping first makes parent_path step up to the hour folder: on "/h/t/" alone it would
    // yield "/h/t".
    return HourFolderKey(std::filesystem::path(HourFolderKey(trackFolder)).parent_path());
}

std::string HourFolderKeyOfFile(const std::filesystem::path& file) {
    return HourFolderKeyOfTrackFolder(file.lexically_normal().parent_path());
}

std::shared_ptr<FolderInUseContainer> FolderInUseContainer::Create() {
    return std::shared_ptr<FolderInUseContainer>(new FolderInUseContainer());
}

bool FolderInUseContainer::Add(const std::string& folder) {
    try {
        {
            ExclusiveLock lock(mutex_);
            ++counts_[folder];
        }
        // Counted here first: this process's overwrite sees the hour in use
        // before the other processes' do.
        MarkHourInUse(folder);
        return true;
    } catch (const std::exception& e) {
        OLOG(common::kLogFatal) << "Exception: " << e.what();
        return false;
    }
}

void FolderInUseContainer::Release(const std::string& folder) {
    {
        ExclusiveLock lock(mutex_);
        const auto it = counts_.find(folder);
        if (it == counts_.end()) return;
        if (--it->second <= 0) counts_.erase(it);
    }
    // Unmarked on every release that found its entry, one per Add; the mark counts its own users.
    UnmarkHourInUse(folder);
}

bool FolderInUseContainer::IsInUse(const std::string& folder) const {
    SharedLock lock(mutex_);
    return counts_.find(folder) != counts_.end();
}

FolderInUseRegistration::FolderInUseRegistration(std::shared_ptr<FolderInUseContainer> container,
                                                 std::string key)
    : key_(std::move(key)) {
    if (container && container->Add(key_)) container_ = std::move(container);
}

FolderInUseRegistration::~FolderInUseRegistration() {
    try {
        if (container_) container_->Release(key_);
    } catch (...) {
        // Only a failing lock can throw here; the hour then stays marked in use.
    }
}

}  // namespace orvale::recorder
