#include "recorder/store/UnnamedDataFiles.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "platform/FileLock.h"
#include "platform/FileRename.h"
#include "recorder/store/DataFile.h"
#include "recorder/store/IndexFile.h"

namespace orvale::recorder {

namespace fs = std::filesystem;
using common::kLogDebug;
using common::kLogInfo;
using common::kLogWarning;
using platform::FileLock;

namespace {

// Marks are files of the recording root, where channel folders are the only
// folders; a channel id never holds a backslash, so it can stand for the
// separators of the data file's path below the root.
constexpr const char* kMarkPrefix = ".open-";
constexpr char kMarkSeparator = '\\';
// Channel, year, month, day, hour and track folder.
constexpr int kTrackFolderDepth = 6;

bool IsDataFile(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension != ".kvthdt" && extension != ".kvtldt") return false;
    int64_t start = 0;
    return DataFile::StartTimeFromName(path.stem().string(), start);
}

struct HourFiles {
    std::vector<fs::path> dataFiles;
    std::vector<fs::path> arbIndexes;
    std::vector<fs::path> hourIndexes;
    std::vector<fs::path> setAside;  // damaged indexes kept aside
};

constexpr const char* kDamagedMark = ".damaged-";

// An index moved aside as damaged: "<name>.kvtidx.damaged-<time>[-<n>]"
// (or ".kvtarb..."), not one of its companions ("<name>.kvtidx-wal.damaged-
// ...") nor a file SQLite makes beside it ("...-wal", "-shm", "-journal").
bool IsSetAsideIndex(const std::string& name) {
    for (const char* kind : {".kvtidx", ".kvtarb"}) {
        const std::string marker = std::string(kind) + kDamagedMark;
        const auto at = name.find(marker);
        if (at == std::string::npos) continue;
        const std::string suffix = name.substr(at + marker.size());
        return !suffix.empty() && suffix.find_first_not_of("0123456789-") == std::string::npos;
    }
    return false;
}

std::optional<HourFiles> ListHourFiles(const fs::path& trackFolder) {
    HourFiles files;
    std::error_code error;
    fs::directory_iterator it(trackFolder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        const std::string extension = path.extension().string();
        if (IsDataFile(path)) {
            files.dataFiles.push_back(path);
        } else if (extension == ".kvtarb") {
            files.arbIndexes.push_back(path);
        } else if (extension == ".kvtidx") {
            files.hourIndexes.push_back(path);
        } else if (IsSetAsideIndex(path.filename().string())) {
            files.setAside.push_back(path);
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
    return files;
}

// The names one index file's rows give; false when it exists and cannot be
// read. One that went meanwhile (an ARB index merged) names nothing.
bool AddNames(const fs::path& index, std::set<std::string>& names) {
    std::error_code error;
    if (!fs::exists(index, error)) return !error;
    auto file = std::make_shared<IndexFile>(index, nullptr);
    std::vector<std::string> found;
    for (const int profile : {1, 2}) {
        if (!file->ListDataFileNames(profile, found)) {
            return !fs::exists(index, error) && !error;
        }
    }
    names.insert(found.begin(), found.end());
    return true;
}

// The names the rows of an index set aside as damaged give, with the rows
// its log (set aside with it) still held: read from a copy in a folder of
// its own, where the log has the name SQLite looks for, so the kept files
// stay as they were. False when they cannot be read: the hour's files are
// then all kept.
bool AddSetAsideNames(const fs::path& index, std::set<std::string>& names) {
    const std::string name = index.filename().string();
    const auto at = name.find(kDamagedMark);
    const std::string base = name.substr(0, at);
    const fs::path log = index.parent_path() / (base + "-wal" + name.substr(at));
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return false;
    const fs::path copies =
        platform::ProcessPrivateName((temporary / "orvale-index-aside").string());
    if (!fs::create_directories(copies, error)) return false;
    const fs::path copy = copies / base;
    bool read = fs::copy_file(index, copy, error) && !error;
    if (read && fs::exists(log, error)) {
        read = fs::copy_file(log, copies / (base + "-wal"), error) && !error;
    }
    if (read) read = AddNames(copy, names);
    fs::remove_all(copies, error);
    return read;
}

// Whether the writer of `dataFile` is gone: its mark is free (or missing).
bool MarkFree(const fs::path& recordingRoot, const fs::path& dataFile) {
    std::unique_ptr<FileLock> lock;
    const auto outcome = FileLock::TryTake(OpenMarkPath(recordingRoot, dataFile), false, lock);
    return outcome == FileLock::Outcome::kTaken || outcome == FileLock::Outcome::kMissing;
}

// Deletes `dataFile` when neither its mark nor its writer lock is held; the
// lock is kept over the removal, so no writer takes the file meanwhile.
bool DeleteUnheld(const fs::path& recordingRoot, const fs::path& dataFile) {
    if (!MarkFree(recordingRoot, dataFile)) return false;
    std::unique_ptr<FileLock> lock;
    if (FileLock::TryTake(dataFile, false, lock) != FileLock::Outcome::kTaken) return false;
    std::error_code error;
    if (!fs::remove(dataFile, error)) {
        if (error) {
            OLOG(kLogWarning) << "Failed to delete a data file that no index row names. path = "
                              << dataFile << ", error = " << error.message();
        }
        return false;
    }
    OLOG(kLogInfo) << "Deleted a data file that no index row names. path = " << dataFile;
    return true;
}

}  // namespace

fs::path RecordingRootOfTrackFolder(const fs::path& trackFolder) {
    fs::path root = trackFolder.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    for (int level = 0; level < kTrackFolderDepth; ++level) root = root.parent_path();
    return root;
}

fs::path OpenMarkPath(const fs::path& recordingRoot, const fs::path& dataFile) {
    std::string relative = dataFile.lexically_normal().lexically_relative(recordingRoot).string();
    std::replace(relative.begin(), relative.end(), '/', kMarkSeparator);
    return recordingRoot / (kMarkPrefix + relative);
}

OpenDataFileMark::OpenDataFileMark(fs::path path, std::unique_ptr<FileLock> lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

std::unique_ptr<OpenDataFileMark> OpenDataFileMark::Take(const fs::path& recordingRoot,
                                                         const fs::path& dataFile) {
    const fs::path path = OpenMarkPath(recordingRoot, dataFile);
    std::unique_ptr<FileLock> lock;
    if (FileLock::TryTake(path, true, lock) != FileLock::Outcome::kTaken) {
        OLOG(kLogDebug) << "A data file is written unmarked. path = " << dataFile;
        return nullptr;
    }
    return std::unique_ptr<OpenDataFileMark>(new OpenDataFileMark(path, std::move(lock)));
}

OpenDataFileMark::~OpenDataFileMark() {
    std::error_code error;
    // Removed while held: a writer of the same name that marks it now
    // waits for nothing and makes a mark of its own.
    if (lock_->StillAt(path_)) fs::remove(path_, error);
}

namespace {
std::atomic<uint64_t> folderLooks{0};
}  // namespace

uint64_t UnnamedDataFileLooks() {
    return folderLooks.load();
}

std::optional<int> DeleteUnnamedDataFiles(const fs::path& trackFolder,
                                          const fs::path& recordingRoot) {
    ++folderLooks;
    const auto files = ListHourFiles(trackFolder);
    if (!files) return std::nullopt;
    if (files->dataFiles.empty()) return 0;
    // ARB indexes first: a merge puts their rows into the hour's index
    // before it removes them, so a name is in one or the other when read in
    // this order.
    std::set<std::string> names;
    for (const auto& index : files->arbIndexes) {
        if (!AddNames(index, names)) return std::nullopt;
    }
    for (const auto& index : files->hourIndexes) {
        if (!AddNames(index, names)) return std::nullopt;
    }
    // A damaged index is kept for what it names: so is its data.
    for (const auto& index : files->setAside) {
        if (!AddSetAsideNames(index, names)) {
            OLOG(kLogWarning) << "An index set aside as damaged could not be read: the data "
                                 "files of its hour are kept. path = "
                              << index;
            return std::nullopt;
        }
    }
    int deleted = 0;
    for (const auto& dataFile : files->dataFiles) {
        if (names.count(dataFile.filename().string()) != 0) continue;
        if (DeleteUnheld(recordingRoot, dataFile)) ++deleted;
    }
    return deleted;
}

int ReclaimUnnamedDataFiles(const fs::path& recordingRoot) {
    std::vector<fs::path> marks;
    std::error_code error;
    fs::directory_iterator it(recordingRoot, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().rfind(kMarkPrefix, 0) == 0) marks.push_back(it->path());
    }
    int deleted = 0;
    for (const auto& mark : marks) {
        std::unique_ptr<FileLock> lock;
        if (FileLock::TryTake(mark, false, lock) != FileLock::Outcome::kTaken) continue;
        std::string relative = mark.filename().string().substr(std::string(kMarkPrefix).size());
        std::replace(relative.begin(), relative.end(), kMarkSeparator, '/');
        const fs::path trackFolder = (recordingRoot / relative).parent_path();
        // The hour is looked at with the mark free, as a writer's close
        // leaves it; a writer that marks the same file meanwhile holds it.
        lock.reset();
        const auto result = DeleteUnnamedDataFiles(trackFolder, recordingRoot);
        if (!result) continue;  // the hour is held or unreadable: the next start looks again
        deleted += *result;
        if (FileLock::TryTake(mark, false, lock) == FileLock::Outcome::kTaken &&
            lock->StillAt(mark)) {
            fs::remove(mark, error);
        }
    }
    return deleted;
}

}  // namespace orvale::recorder
