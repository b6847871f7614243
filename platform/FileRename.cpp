/*
 * Helpers for publishing a file: it is built under a private name, flushed, and then moved to its
 * final name only if that name is still free.
 */
#include "platform/FileRename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace orvale::platform {

std::string ProcessPrivateName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the atomic counter separates calls within one
    // process: "data.new-1234-0", then "data.new-1234-1".
    return path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // fdatasync flushes the data through a read-only descriptor as well.
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return RenameResult::kDone;
    }
    if (errno == EEXIST) return RenameResult::kTargetExists;
    // Only EINVAL and ENOSYS, the answers of a kernel or filesystem without RENAME_NOREPLACE, fall
    // through to the link path; other errors fail.
    if (errno != EINVAL && errno != ENOSYS) return RenameResult::kFailed;
    // The file system cannot rename without replacing: a hard link fails
    // just as atomically when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? RenameResult::kTargetExists : RenameResult::kFailed;
    }
    ::unlink(from.c_str());
    return RenameResult::kDone;
}

}  // namespace orvale::platform
