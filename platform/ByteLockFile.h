// Locks on single bytes of one lock file, shared or exclusive, each held by
// the open file (Linux open-file-description locks): they exclude across
// every process of the machine, and between two ByteLockFile objects of one
// process as well, but never between two locks taken through one object.
// A process that dies lets go of every lock it held. The file holds no data:
// only the byte offsets mean something to the callers, and the file itself
// is never removed, so every holder locks the one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace orvale::platform {

class ByteLockFile {
  public:
    enum class Outcome { kTaken, kHeld, kFailed };

    // Opens the lock file, making it (empty) when missing; its folder must
    // exist. Null when it cannot be opened.
    static std::unique_ptr<ByteLockFile> Open(const std::filesystem::path& path);

    ~ByteLockFile();
    ByteLockFile(const ByteLockFile&) = delete;
    ByteLockFile& operator=(const ByteLockFile&) = delete;

    // Try once, without waiting: kHeld when another open file holds a lock
    // that excludes this one.
    Outcome TryShare(int64_t byte);
    Outcome TryExclusive(int64_t byte);
    // Lets go of whatever this object holds on `byte`.
    void Release(int64_t byte);

  private:
    explicit ByteLockFile(int fd) : fd_(fd) {}
    Outcome Try(short type, int64_t byte);

    int fd_;
};

}  // namespace orvale::platform
