/*
 * Opens a file, tries a non-blocking flock on it and, on success, hands out an object that owns
 * the descriptor, so the lock lasts until that object closes it. StillAt compares the held
 * descriptor's identity with the file the path currently names.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvale::platform {

FileLock::Outcome FileLock::TryTake(const std::filesystem::path& path, bool create,
                                    std::unique_ptr<FileLock>& lock) {
    lock.reset();
    // Without `create` the file is opened read-only, since flock needs no write access, and a
    // missing file yields kMissing instead of being made.
    const int flags = create ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return errno == ENOENT ? Outcome::kMissing : Outcome::kFailed;
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // EWOULDBLOCK means another descriptor holds the lock; any other failure is kFailed.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::kHeld : Outcome::kFailed;
    }
    lock.reset(new FileLock(fd));
    return Outcome::kTaken;
}

FileLock::~FileLock() {
    ::close(fd_);
}

bool FileLock::StillAt(const std::filesystem::path& path) const {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    // Device and inode together identify the file: a file removed and made again at the path gets
    // a different inode while this one is open, and a path that no longer exists gives false.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace orvale::platform
