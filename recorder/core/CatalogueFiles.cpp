/*
 * Manages the catalogue's SQLite files in a host's DB folder and its Import and Backup subfolders.
 * A copy is read through SQLite's backup API into a building file beside the target, flushed, and
 * then renamed onto the main file. MoveIntoPlace does this under a folder lock, setting the
 * target's old logs aside and restoring them if the rename fails. CopyInto runs CopyAside then
 * MoveIntoPlace. Remove deletes the files, and IsSound and IsDamaged judge an existing file with
 * quick_check.
 */
#include "recorder/core/CatalogueFiles.h"

#include <utility>
#include <vector>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "common/GlobalNames.h"
#include "common/Log.h"
#include "platform/FileRename.h"
#include "platform/FolderLock.h"
#include "recorder/database/DatabaseFile.h"

namespace orvale::recorder {
namespace fs = std::filesystem;

namespace {

// The files Remove deletes from a folder; a "-journal" file is not among them.
const std::string* const kNames[] = {&common::kCatalogueFileName, &common::kCatalogueShmFileName,
                                     &common::kCatalogueWalFileName};
const char kAsideSuffix[] = ".replaced";

// Appends to the whole path text rather than changing an extension: "a/x" with "-wal" becomes
// "a/x-wal".
fs::path WithSuffix(const fs::path& file, const std::string& suffix) {
    return file.string() + suffix;
}

// A whole copy of the database `from`, read through SQLite so that what only
// its log holds is copied too.
bool CopyDatabase(const fs::path& from, const fs::path& to) {
    RemoveDatabaseFiles(to);
    try {
        SQLite::Database source(from.string(), SQLite::OPEN_READONLY);
        SQLite::Database copy(to.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        SQLite::Backup backup(copy, source);
        // With no page count, one step copies every page, so only SQLITE_DONE means the whole
        // database was copied; busy or locked answers count as a failed copy.
        if (backup.executeStep() == SQLITE_DONE) return true;
        OLOG(common::kLogError) << "Failed to copy a db: " << from << " was not copied whole";
    } catch (const std::exception& e) {
        OLOG(common::kLogError) << "Failed to copy a db, Exception: " << e.what();
    }
    RemoveDatabaseFiles(to);
    return false;
}

}  // namespace

// Only sets the paths; the folders are made by CreateFolders.
CatalogueFiles::CatalogueFiles(const fs::path& hostFolder)
    : base_(hostFolder / "DB"), import_(base_ / "Import"), backup_(base_ / "Backup") {}

fs::path CatalogueFiles::MainFile(const fs::path& folder) const {
    return folder / common::kCatalogueFileName;
}

void CatalogueFiles::CreateFolders() const {
    for (const auto* folder : {&base_, &import_, &backup_}) {
        std::error_code error;
        // Errors go into `error` and are dropped, so this never throws and reports nothing.
        if (!fs::exists(*folder, error)) fs::create_directories(*folder, error);
    }
}

bool CatalogueFiles::Exists(const fs::path& folder) const {
    std::error_code error;
    return fs::exists(MainFile(folder), error);
}

bool CatalogueFiles::CopyAside(const fs::path& from, const fs::path& building) const {
    return CopyDatabase(MainFile(from), building);
}

// Unlike MoveIntoPlace, this takes no folder lock and deletes the target's -wal, -shm and -journal
// files outright instead of setting them aside.
bool CatalogueFiles::LinkIntoPlace(const fs::path& building, const fs::path& folder) const {
    if (!platform::SyncFile(building.string())) {
        OLOG(common::kLogError) << "Failed to flush a db copy: " << building;
        return false;
    }
    const fs::path target = MainFile(folder);
    // A log of an earlier file of the name would be replayed into the copy.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        fs::remove(WithSuffix(target, suffix), ignored);
    }
    if (platform::RenameNoReplace(building.string(), target.string()) ==
        platform::RenameResult::kDone) {
        return true;
    }
    OLOG(common::kLogError) << "Failed to move " << building << " into place";
    return false;
}

bool CatalogueFiles::CopyInto(const fs::path& from, const fs::path& to) const {
    const fs::path building = BuildingFile(to);
    if (!CopyAside(from, building)) return false;
    // CopyAside clears up after its own failure; here only a failed move leaves a building file to
    // remove.
    if (MoveIntoPlace(building, to)) return true;
    RemoveDatabaseFiles(building);
    return false;
}

fs::path CatalogueFiles::BuildingFile(const fs::path& folder) const {
    return platform::ProcessPrivateName(MainFile(folder).string());
}

bool CatalogueFiles::MoveIntoPlace(const fs::path& building, const fs::path& folder) const {
    const fs::path target = MainFile(folder);
    if (!platform::SyncFile(building.string())) {
        OLOG(common::kLogError) << "Failed to flush a db copy: " << building;
        return false;
    }
    // Another process may replace the same target at once: the logs set aside
    // under one name must be this call's own until it is done.
    const platform::FolderLock lock(folder.string());
    if (!lock.Held()) {
        OLOG(common::kLogError) << "Failed to lock the folder of " << target;
        return false;
    }
    std::error_code error;
    std::vector<std::pair<fs::path, fs::path>> aside;
    // Only the logs are set aside; the -shm is deleted after success, since it indexes the old log
    // only. A log "x-wal" is kept as "x-wal.replaced".
    for (const char* suffix : {"-wal", "-journal"}) {
        const fs::path log = WithSuffix(target, suffix);
        if (!fs::exists(log, error)) continue;
        const fs::path kept = WithSuffix(log, kAsideSuffix);
        fs::rename(log, kept, error);
        // The first failed rename stops the loop, and the logs already moved are renamed back
        // below.
        if (error) break;
        aside.emplace_back(log, kept);
    }
    // std::filesystem::rename replaces an existing main file.
    if (!error) fs::rename(building, target, error);
    if (error) {
        OLOG(common::kLogError) << "Failed to move " << building
                                << " into place: " << error.message();
        // `error` is reused here, so a failed restore goes unreported.
        for (const auto& [log, kept] : aside) fs::rename(kept, log, error);
        return false;
    }
    // Removal failures here are ignored: the new file is already in place, so the call still
    // succeeds.
    fs::remove(WithSuffix(target, "-shm"), error);  // an index of the old log only
    for (const auto& entry : aside) fs::remove(entry.second, error);
    return true;
}

bool CatalogueFiles::Remove(const fs::path& folder) const {
    try {
        // The throwing overloads are used, so one failure skips the remaining files and returns
        // false. A missing file is not a failure.
        for (const auto* name : kNames) {
            if (fs::exists(folder / *name)) fs::remove(folder / *name);
        }
        return true;
    } catch (const fs::filesystem_error& e) {
        OLOG(common::kLogFatal) << "Failed to delete a db, Exception: " << e.what();
        return false;
    }
}

bool CatalogueFiles::IsSound(const fs::path& folder) const {
    try {
        SQLite::Database db(MainFile(folder).string(), SQLite::OPEN_READONLY);
        // An empty or new database without tables counts as unsound, as does any file that cannot
        // be opened or read.
        return db.execAndGet("PRAGMA quick_check").getString() == "ok" &&
               db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'table'").getInt() >
                   0;
    } catch (const std::exception&) {
        return false;
    }
}

// Only corruption counts as damage: a missing, busy or locked file answers false. The low 8 bits
// give the primary code, e.g. SQLITE_CORRUPT_INDEX 779 & 0xff = 11, SQLITE_CORRUPT.
bool CatalogueFiles::IsDamaged(const fs::path& folder) const {
    try {
        SQLite::Database db(MainFile(folder).string(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(DatabaseBusyTimeoutMs());
        return db.execAndGet("PRAGMA quick_check").getString() != "ok";
    } catch (const SQLite::Exception& e) {
        const int primary = e.getErrorCode() & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orvale::recorder
