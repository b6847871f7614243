#include "recorder/database/DatabaseFile.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/FileRename.h"
#include "platform/FolderLock.h"

namespace orvale::recorder {

namespace {

std::atomic<int> busyTimeoutMs{kDatabaseBusyTimeoutMs};

}  // namespace

int DatabaseBusyTimeoutMs() {
    return busyTimeoutMs.load(std::memory_order_relaxed);
}

void SetDatabaseBusyTimeoutMs(int milliseconds) {
    busyTimeoutMs.store(milliseconds, std::memory_order_relaxed);
}

std::filesystem::path PathFromWide(const std::wstring& path) {
    return common::WideToUtf8(path.c_str(), static_cast<int>(path.size()));
}

bool NeedsNewDatabase(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return true;
    if (std::filesystem::file_size(file) == 0) return true;
    // Read-write, so that a hot journal left by a crash is rolled back first.
    SQLite::Database database(file.string(), SQLite::OPEN_READWRITE);
    // Another process may hold the file a moment (a start, a write): it is
    // waited for, and a file still held is an error, never an empty one.
    database.setBusyTimeout(DatabaseBusyTimeoutMs());
    SQLite::Statement count(database, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    return count.executeStep() && count.getColumn(0).getInt64() == 0;
}

namespace {

void RemoveLogs(const std::filesystem::path& file) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

// Nobody else sees the copy yet: no lock to wait for, and no journal or
// flush of its own, since a failed copy is removed whole and a finished one
// is flushed once before it is placed. Write-ahead logging is switched on
// here so that the placed file needs no switch (and no exclusive lock) from
// the first processes that open it at once; closing the only connection
// removes the empty log.
void Build(const std::filesystem::path& building,
           const std::function<void(SQLite::Database&)>& fill) {
    {
        SQLite::Database database(building.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        database.exec("pragma journal_mode = OFF");
        database.exec("pragma synchronous = OFF");
        SQLite::Transaction transaction(database);
        fill(database);
        transaction.commit();
        database.exec("pragma journal_mode = WAL");
    }
    if (!platform::SyncFile(building.string())) {
        throw std::runtime_error("Failed to flush " + building.string());
    }
}

// Under the folder's lock, which every maker of a file in that folder takes
// for this step: what it finds in place cannot change while it decides. A
// log left by an earlier file of the name would be replayed into the new one;
// with no file in place nobody can have it open.
bool Place(const std::filesystem::path& building, const std::filesystem::path& file) {
    const auto folder =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const platform::FolderLock lock(folder.string());
    if (!lock.Held()) throw std::runtime_error("Failed to lock the folder of " + file.string());
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (!NeedsNewDatabase(file)) return false;
        RemoveLogs(file);
        std::filesystem::rename(building, file);  // a blank file only
        return true;
    }
    RemoveLogs(file);
    switch (platform::RenameNoReplace(building.string(), file.string())) {
        case platform::RenameResult::kDone:
            return true;
        case platform::RenameResult::kTargetExists:
            return false;
        case platform::RenameResult::kFailed:
            break;
    }
    throw std::runtime_error("Failed to move " + building.string() + " into place");
}

}  // namespace

bool MakeDatabase(const std::filesystem::path& file,
                  const std::function<void(SQLite::Database&)>& fill) {
    const auto folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
    }
    const std::filesystem::path building = platform::ProcessPrivateName(file.string());
    try {
        Build(building, fill);
        const bool placed = Place(building, file);
        if (!placed) RemoveDatabaseFiles(building);
        return placed;
    } catch (const std::exception&) {
        RemoveDatabaseFiles(building);
        throw;
    }
}

void RemoveDatabaseFiles(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

void UseWriteAheadLog(SQLite::Database& database) {
    database.exec("pragma synchronous=NORMAL");
    database.exec("pragma journal_mode = WAL");
}

namespace {

bool IsDamageCode(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

const char* const kCompanions[] = {"", "-wal", "-shm", "-journal"};

}  // namespace

bool IsDatabaseDamage(const std::exception& error) {
    const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
    return sqlite != nullptr &&
           (IsDamageCode(sqlite->getErrorCode()) || IsDamageCode(sqlite->getExtendedErrorCode()));
}

bool MoveDamagedDatabaseAside(const std::filesystem::path& file, int64_t now,
                              const std::string& what, std::filesystem::path* aside) {
    namespace fs = std::filesystem;
    // One suffix for the file and its companions, taken by none of them.
    std::string suffix;
    for (int n = 1; suffix.empty(); ++n) {
        const std::string candidate =
            ".damaged-" + std::to_string(now) + (n == 1 ? "" : "-" + std::to_string(n));
        bool taken = false;
        for (const char* part : kCompanions) {
            std::error_code error;
            taken = taken || fs::exists(file.string() + part + candidate, error) || error;
        }
        if (!taken) suffix = candidate;
    }
    bool moved = true;
    for (const char* part : kCompanions) {
        const std::string from = file.string() + part;
        std::error_code error;
        if (!fs::exists(from, error)) continue;
        const std::string to = from + suffix;
        if (platform::RenameNoReplace(from, to) != platform::RenameResult::kDone) {
            OLOG(common::kLogError) << "Failed to move damaged " << what << " aside : " << from;
            moved = false;
            continue;
        }
        OLOG(common::kLogWarning) << "Moved damaged " << what << " aside : " << to;
    }
    if (aside != nullptr) *aside = file.string() + suffix;
    return moved;
}

}  // namespace orvale::recorder
