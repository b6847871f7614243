// Moving a finished file into place without ever replacing one that another
// writer put there first.
#pragma once

#include <string>

namespace orvale::platform {

enum class RenameResult { kDone, kTargetExists, kFailed };

// A name beside `path` that no other process, and no other call of this
// process, uses: where a file is built before it is moved into place.
std::string ProcessPrivateName(const std::string& path);

// Flushes a file's data to its device; false when that failed.
bool SyncFile(const std::string& path);

// Renames `from` to `to` unless `to` exists (atomically where the file
// system supports it, else by hard link and unlink).
RenameResult RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace orvale::platform
