/*
 * Wraps one descriptor in a shared Handle that Open installs and Close drops under mutex_. Each
 * transfer copies the current shared_ptr first, so a descriptor stays open until the last transfer
 * or hold using it ends. Synchronous calls run pwrite/pread loops on the calling thread;
 * asynchronous ones wrap the same loops in a job posted or deferred on the io_context. The
 * process-wide test switches (buffered mode, write and sync hooks) are read at each call, so
 * changing them affects later opens, writes and syncs.
 */
#include "platform/DirectFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

namespace orvale::platform {
namespace {

// Read only by Open and set by ForceBufferedFiles.
std::atomic<bool> forceBuffered{false};

// One mutex guards both hooks. Readers copy the shared_ptr under it and call the hook after
// releasing it, so a hook replaced meanwhile stays alive for the call in progress.
std::mutex writeHookMutex;
std::shared_ptr<const WriteHook> writeHook;

std::shared_ptr<const SyncHook> syncHook;

std::shared_ptr<const WriteHook> CurrentWriteHook() {
    std::lock_guard lock(writeHookMutex);
    return writeHook;
}

std::shared_ptr<const SyncHook> CurrentSyncHook() {
    std::lock_guard lock(writeHookMutex);
    return syncHook;
}

std::error_code LastErrorCode() {
    return {errno, std::system_category()};
}

std::error_code ErrorCode(int code) {
    return {code, std::system_category()};
}

// Allocates `size` bytes for an open file: fallocate, or, where the
// filesystem cannot, a plain length (never glibc's zero-writing emulation).
std::error_code Allocate(int fd, int64_t size) {
    // A zero or negative size asks for nothing and succeeds.
    if (size <= 0) return {};
    // Mode 0 allocates the blocks and extends the length when `size` exceeds it, keeping the
    // existing data.
    if (::fallocate(fd, 0, 0, size) == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) return LastErrorCode();
    struct stat status {};
    if (::fstat(fd, &status) != 0) return LastErrorCode();
    // The fallback only grows a file: a 100-byte file with size 4096 is extended to 4096, while an
    // 8192-byte file is left as it is.
    if (status.st_size >= size) return {};
    if (::ftruncate(fd, size) != 0) return LastErrorCode();
    return {};
}

std::error_code WriteFully(int fd, int64_t offset, const void* data, std::size_t length,
                           std::size_t& written) {
    written = 0;
    const auto* bytes = static_cast<const char*>(data);
    while (written < length) {
        const ssize_t n = ::pwrite(fd, bytes + written, length - written,
                                   static_cast<off_t>(offset + static_cast<int64_t>(written)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastErrorCode();
        }
        // A device that takes nothing more (a full disk) would loop for ever.
        if (n == 0) return ErrorCode(EIO);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code ReadFully(int fd, int64_t offset, void* data, std::size_t length,
                          std::size_t& read) {
    read = 0;
    auto* bytes = static_cast<char*>(data);
    while (read < length) {
        const ssize_t n = ::pread(fd, bytes + read, length - read,
                                  static_cast<off_t>(offset + static_cast<int64_t>(read)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastErrorCode();
        }
        // A zero-byte read means end of file; `read` keeps the count so far and no error is
        // returned.
        if (n == 0) break;  // end of file
        read += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// Owns the descriptor and closes it in its destructor, which runs when the last shared_ptr goes,
// whether that is the DirectFile, a queued job or a Hold. `direct` records whether O_DIRECT was
// accepted.
struct DirectFile::Handle {
    Handle(int descriptor, bool unbuffered) : fd(descriptor), direct(unbuffered) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const int fd;
    const bool direct;
};

DirectFile::DirectFile(boost::asio::io_context& io) : io_(io) {}

DirectFile::~DirectFile() = default;

std::error_code DirectFile::Open(const std::filesystem::path& path, Access access) {
    std::lock_guard lock(mutex_);
    if (handle_) return ErrorCode(EALREADY);
    const int flags = (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd = -1;
    bool direct = false;
    // Setting errno to EINVAL makes the fallback below take the buffered open, as a refusing
    // filesystem would.
    if (forceBuffered.load()) {
        errno = EINVAL;
    } else {
        fd = ::open(path.c_str(), flags | O_DIRECT);
        direct = fd >= 0;
    }
    // EINVAL is how a filesystem without unbuffered transfers answers.
    if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags);
    // Any other open failure, such as a missing file or a permission error, is returned as it is,
    // without a retry.
    if (fd < 0) return LastErrorCode();
    // One writer at a time, of any process: two that both took a file as
    // fresh would write their records over each other's.
    if (access == Access::kReadWrite && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A writer that already holds the lock is reported as EBUSY, and this descriptor is closed
        // so it is not left open.
        const std::error_code error = errno == EWOULDBLOCK ? ErrorCode(EBUSY) : LastErrorCode();
        ::close(fd);
        return error;
    }
    handle_ = std::make_shared<Handle>(fd, direct);
    return {};
}

bool DirectFile::IsOpen() const {
    return CurrentHandle() != nullptr;
}

bool DirectFile::IsDirect() const {
    const auto handle = CurrentHandle();
    return handle && handle->direct;
}

void DirectFile::Close() {
    // `released` is declared before the lock_guard, so it is destroyed after the mutex is
    // unlocked: if this was the last share, the close runs outside the lock.
    std::shared_ptr<Handle> released;
    std::lock_guard lock(mutex_);
    released.swap(handle_);
}

std::shared_ptr<DirectFile::Handle> DirectFile::CurrentHandle() const {
    std::lock_guard lock(mutex_);
    return handle_;
}

DirectFile::Hold DirectFile::Keep() const {
    return CurrentHandle();
}

std::error_code DirectFile::Reserve(int64_t size) {
    const auto handle = CurrentHandle();
    if (!handle) return ErrorCode(EBADF);
    return Allocate(handle->fd, size);
}

std::error_code DirectFile::Sync() {
    const auto handle = CurrentHandle();
    if (!handle) return ErrorCode(EBADF);
    const auto sync = [&handle]() -> std::error_code {
        if (::fdatasync(handle->fd) != 0) return LastErrorCode();
        return {};
    };
    // The hook decides whether and when fdatasync runs, and its return value becomes Sync's
    // result.
    const auto hook = CurrentSyncHook();
    return hook ? (*hook)(sync) : sync();
}

std::error_code DirectFile::WriteAt(int64_t offset, const void* data, std::size_t length) {
    const auto handle = CurrentHandle();
    if (!handle) return ErrorCode(EBADF);
    std::size_t written = 0;
    return WriteFully(handle->fd, offset, data, length, written);
}

std::error_code DirectFile::ReadAt(int64_t offset, void* data, std::size_t length,
                                   std::size_t& read) {
    read = 0;
    const auto handle = CurrentHandle();
    if (!handle) return ErrorCode(EBADF);
    return ReadFully(handle->fd, offset, data, length, read);
}

void DirectFile::AsyncWriteAt(int64_t offset, const void* data, std::size_t length,
                              TransferHandler handler, bool continuation) {
    // The handle is taken when the write is queued, not when it runs: a Close in between does not
    // stop the write, and a write queued while closed ends in EBADF. `data` is only a pointer, so
    // the buffer must outlive the job.
    auto job = [handle = CurrentHandle(), offset, data, length, handler = std::move(handler)] {
        std::size_t written = 0;
        const auto transfer = [&] {
            return handle ? WriteFully(handle->fd, offset, data, length, written)
                          : ErrorCode(EBADF);
        };
        // The hook is looked up when the job runs, so a hook set after queuing still applies;
        // `written` stays 0 when the hook fails without running the transfer.
        const auto hook = CurrentWriteHook();
        const std::error_code error = hook ? (*hook)(offset, length, transfer) : transfer();
        handler(error, written);
    };
    // defer lets the calling thread pick up the job as soon as its current handler returns, while
    // post may hand it to any thread.
    if (continuation) {
        boost::asio::defer(io_, std::move(job));
    } else {
        boost::asio::post(io_, std::move(job));
    }
}

void DirectFile::AsyncReadAt(int64_t offset, void* data, std::size_t length,
                             TransferHandler handler, bool continuation) {
    // Takes the hold now, so a read queued before a Close still reads the file.
    AsyncReadAt(Keep(), offset, data, length, std::move(handler), continuation);
}

void DirectFile::AsyncReadAt(Hold hold, int64_t offset, void* data, std::size_t length,
                             TransferHandler handler, bool continuation) {
    auto job = [handle = std::move(hold), offset, data, length, handler = std::move(handler)] {
        std::size_t read = 0;
        const auto error =
            handle ? ReadFully(handle->fd, offset, data, length, read) : ErrorCode(EBADF);
        handler(error, read);
    };
    if (continuation) {
        boost::asio::defer(io_, std::move(job));
    } else {
        boost::asio::post(io_, std::move(job));
    }
}

std::error_code CreatePreallocatedFile(const std::filesystem::path& path, int64_t size) {
    // O_EXCL makes creation fail with EEXIST when the path exists; the file is closed whether or
    // not the allocation succeeds.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return LastErrorCode();
    const auto error = Allocate(fd, size);
    ::close(fd);
    return error;
}

std::error_code TruncateFile(const std::filesystem::path& path, int64_t size) {
    if (::truncate(path.c_str(), size) != 0) return LastErrorCode();
    return {};
}

void SetWriteHookForTesting(WriteHook hook) {
    std::lock_guard lock(writeHookMutex);
    // An empty function is stored as a null pointer, so writes then run the transfer directly.
    writeHook = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

void SetSyncHookForTesting(SyncHook hook) {
    std::lock_guard lock(writeHookMutex);
    syncHook = hook ? std::make_shared<const SyncHook>(std::move(hook)) : nullptr;
}

void ForceBufferedFiles(bool force) {
    forceBuffered.store(force);
}

}  // namespace orvale::platform
