/*
 * Opens one descriptor in Open and sets or clears one-byte locks on it through fcntl's
 * open-file-description commands. TryShare, TryExclusive and Release differ only in the lock type
 * they pass to Try, and the destructor closes the descriptor, which drops every lock the object
 * held.
 */
#include "platform/ByteLockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvale::platform {

std::unique_ptr<ByteLockFile> ByteLockFile::Open(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ByteLockFile>(new ByteLockFile(fd));
}

ByteLockFile::~ByteLockFile() {
    ::close(fd_);
}

ByteLockFile::Outcome ByteLockFile::Try(short type, int64_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    // A length of 1 covers exactly the byte at `byte`: byte 10 locks offset 10 only, whatever the
    // file's size.
    lock.l_len = 1;
    lock.l_pid = 0;  // required for open-file-description locks
    int done = 0;
    do {
        done = ::fcntl(fd_, F_OFD_SETLK, &lock);
    } while (done != 0 && errno == EINTR);
    if (done == 0) return Outcome::kTaken;
    // F_OFD_SETLK never waits; a conflicting lock comes back as EAGAIN or EACCES, and both are
    // read as kHeld.
    return errno == EAGAIN || errno == EACCES ? Outcome::kHeld : Outcome::kFailed;
}

ByteLockFile::Outcome ByteLockFile::TryShare(int64_t byte) {
    return Try(F_RDLCK, byte);
}

ByteLockFile::Outcome ByteLockFile::TryExclusive(int64_t byte) {
    return Try(F_WRLCK, byte);
}

void ByteLockFile::Release(int64_t byte) {
    Try(F_UNLCK, byte);
}

}  // namespace orvale::platform
