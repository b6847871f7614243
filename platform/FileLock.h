// An exclusive lock on one file, the one a data file's writer takes on the
// file it writes (DirectFile opened read-write): held by one holder at a time
// across every process of the machine, and between two holders of one
// process too. The lock goes with the object; a process that dies lets go of
// it, so a file whose lock can be taken has no live writer.
#pragma once

#include <filesystem>
#include <memory>
#include <system_error>

namespace orvale::platform {

class FileLock {
  public:
    enum class Outcome { kTaken, kHeld, kMissing, kFailed };

    // Tries once, without waiting. With `create` a missing file is made
    // (empty) and locked. `lock` receives the lock when it was taken.
    static Outcome TryTake(const std::filesystem::path& path, bool create,
                           std::unique_ptr<FileLock>& lock);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether `path` still names the locked file (and not one made since).
    bool StillAt(const std::filesystem::path& path) const;

  private:
    explicit FileLock(int fd) : fd_(fd) {}

    int fd_;
};

}  // namespace orvale::platform
