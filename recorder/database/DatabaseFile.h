// The life of an SQLite file of the engine, apart from its statements: its
// path, whether it must be made anew, how it is made and removed, and the
// journal settings every connection uses.
//
// Several processes may make the same file at once. Each builds its own copy
// beside the file, under a name of its process's own, fills it completely
// and then links it into place without replacing one that another placed
// first; the loser drops its copy and uses the winner's. Nothing is removed
// but what the maker made itself, so a file that another process has opened
// is never pulled from under it. A zero-length file or one without any table
// (what a crash during an older, in-place creation could leave) counts as
// missing and is the only file a new one replaces; a file that holds some
// tables is never replaced here.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include <SQLiteCpp/Database.h>

namespace orvale::recorder {

// The file-system path of a wide path text (UTF-8 on this platform).
std::filesystem::path PathFromWide(const std::wstring& path);

// How long a look at a database that another process holds waits for it:
// five seconds, process-wide; only tests of a database held throughout
// shorten it (before they make an engine). Not part of the library's API.
inline constexpr int kDatabaseBusyTimeoutMs = 5000;
int DatabaseBusyTimeoutMs();
void SetDatabaseBusyTimeoutMs(int milliseconds);

// True when `file` does not exist, is empty, or holds no table. Throws when it
// exists but cannot be examined (not a database, a folder, held by another
// process beyond DatabaseBusyTimeoutMs(), ...).
bool NeedsNewDatabase(const std::filesystem::path& file);

// Makes `file` (and its missing folders) unless another maker placed it
// first: `fill` runs on a private copy inside one transaction, the copy is
// switched to write-ahead logging, flushed and linked into place under the
// folder's lock. True when this call placed the file, false when it found
// one placed (its own copy is then removed). On a failure only the private
// copy is removed and the exception goes on to the caller.
bool MakeDatabase(const std::filesystem::path& file,
                  const std::function<void(SQLite::Database&)>& fill);

// Removes `file` with its "-wal", "-shm" and "-journal" companions; what does
// not exist is skipped, and errors are ignored.
void RemoveDatabaseFiles(const std::filesystem::path& file);

// Normal synchronisation and write-ahead logging, in this order.
void UseWriteAheadLog(SQLite::Database& database);

// Whether SQLite found the file damaged (corrupt, or no database at all), as
// opposed to busy, locked or unreadable: only such a file is ever set aside.
bool IsDatabaseDamage(const std::exception& error);

// Moves a damaged database aside with its "-wal", "-shm" and "-journal"
// companions, each to its own name + ".damaged-" + `now` (+ "-2", "-3", ...
// when a name of that suffix is taken), so that nothing opens it again and
// its data stays for a later look: it is never removed. Each move is logged
// as "Moved damaged " + `what` + " aside : " + the new name. False when a
// file could not be moved (the ones moved stay moved); `aside`, when given,
// gets the main file's new name.
bool MoveDamagedDatabaseAside(const std::filesystem::path& file, int64_t now,
                              const std::string& what, std::filesystem::path* aside = nullptr);

}  // namespace orvale::recorder
