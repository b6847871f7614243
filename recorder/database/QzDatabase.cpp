/*
 * Opens, makes, closes and backs up the catalogue file and hands out the table objects bound to
 * its connection. Open makes a missing file through CreateTables, opens the single connection
 * under mutex_, reads the schema to expose damage, and builds every table object anew around that
 * connection and the shared modified mark. Close, BackupTo and HeldByNoOther work on the
 * connection reference taken under mutex_, while the statements themselves are serialised by the
 * connection's own lock.
 */
#include "recorder/database/QzDatabase.h"

#include <exception>
#include <filesystem>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "common/Log.h"
#include "recorder/database/DatabaseConnection.h"
#include "recorder/database/DatabaseFile.h"

namespace orvale::recorder {

QzDatabase::QzDatabase() : modified_(std::make_shared<std::atomic<bool>>(false)) {}

// The members go in reverse order: the table objects before the connection.
QzDatabase::~QzDatabase() = default;

namespace {
// Extended result codes keep the primary code in their low byte, so the mask lets an extended
// corrupt or not-a-database code count like the plain one.
bool IsDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
}  // namespace

bool QzDatabase::Open(const std::wstring& path) {
    // Cleared first, so a success or a failure of another kind reports no damage.
    lastOpenDamaged_ = false;
    try {
        const std::filesystem::path file = PathFromWide(path);
        if (NeedsNewDatabase(file) && !CreateTables(path)) return false;

        const std::lock_guard lock(mutex_);
        if (!connection_) {
            connection_ = std::make_shared<DatabaseConnection>(file.string());
            const auto statementLock = connection_->Lock();
            connection_->Database().setBusyTimeout(DatabaseBusyTimeoutMs());
            UseWriteAheadLog(connection_->Database());
            // Reading the schema shows a damaged file here, not at the first call.
            connection_->Database().exec("SELECT count(*) FROM sqlite_master");
        }
        // Remade on every successful Open, also when the connection was already open; all of them
        // share the one modified_ object.
        commonTable_ = std::make_shared<CommonTable>(connection_, modified_);
        channelTable_ = std::make_shared<ChannelTable>(connection_, modified_);
        driveTable_ = std::make_shared<DriveTable>(connection_, modified_);
        bookmarkTable_ = std::make_shared<BookmarkTable>(connection_, modified_);
        arbTable_ = std::make_shared<ArbTable>(connection_, modified_);
        file_ = file.string();
        return true;
    } catch (const SQLite::Exception& e) {
        // Only an SQLite failure drops the connection, so a damaged file is not kept open and the
        // next Open starts afresh.
        lastOpenDamaged_ = IsDamage(e.getErrorCode()) || IsDamage(e.getExtendedErrorCode());
        OLOG(common::kLogError) << e.what();
        const std::lock_guard lock(mutex_);
        connection_.reset();
        return false;
    } catch (const std::exception& e) {
        OLOG(common::kLogError) << e.what();
        return false;
    }
}

namespace {

// In write-ahead-log mode every other connection holds a shared lock, so the
// exclusive one, asked for without waiting, is refused while one is open.
bool TakesExclusiveLock(SQLite::Database& database) {
    try {
        // No waiting: a lock another process holds is refused at once instead of after the busy
        // timeout.
        database.setBusyTimeout(0);
        database.exec("PRAGMA locking_mode=EXCLUSIVE");
        database.exec("BEGIN EXCLUSIVE");
        database.exec("COMMIT");
        return true;
    } catch (const std::exception& e) {
        OLOG(common::kLogInfo) << "QzDatabase is held by another process: " << e.what();
        return false;
    }
}

}  // namespace

bool QzDatabase::HeldByNoOther() {
    const std::lock_guard lock(mutex_);
    if (connection_) {
        const auto statementLock = connection_->Lock();
        return TakesExclusiveLock(connection_->Database());
    }
    // Never opened successfully: there is no file to ask.
    if (file_.empty()) return false;
    std::error_code error;
    // A missing file has no holder; a failed existence check counts as held.
    if (!std::filesystem::exists(file_, error)) return !error;
    try {
        // Closed: a connection of this call alone, which goes with it.
        SQLite::Database database(file_, SQLite::OPEN_READWRITE);
        return TakesExclusiveLock(database);
    } catch (const std::exception& e) {
        OLOG(common::kLogInfo) << "QzDatabase is held by another process: " << e.what();
        return false;
    }
}

bool QzDatabase::CreateTables(const std::wstring& path) {
    try {
        // False from MakeDatabase: another process placed the file first.
        MakeDatabase(PathFromWide(path), [](SQLite::Database& database) {
            if (!database.tableExists("T_VER")) {
                database.exec("CREATE TABLE [T_VER]( \t\t\t\t\t[VER]INTEGER \t\t\t\t\t)");
            }
            database.exec("INSERT INTO [T_VER] VALUES(1)");
            CommonTable::CreateTable(database);
            ChannelTable::CreateTable(database);
            DriveTable::CreateTable(database);
            BookmarkTable::CreateTable(database);
            ArbTable::CreateTable(database);
        });
        return true;
    } catch (const std::exception& e) {
        OLOG(common::kLogError) << e.what();
        return false;
    }
}

void QzDatabase::Close() {
    // Declared before the guard, so it is destroyed after the guard unlocks: dropping the last
    // reference to the connection, and the closing that waits for running statements, happen
    // outside mutex_.
    std::shared_ptr<DatabaseConnection> released;
    const std::lock_guard lock(mutex_);
    released.swap(connection_);
}

std::shared_ptr<CommonTable> QzDatabase::GetCommonTable() const {
    // A copy taken under the lock, so the caller keeps its table object even when Open replaces it
    // meanwhile.
    const std::lock_guard lock(mutex_);
    return commonTable_;
}

std::shared_ptr<ChannelTable> QzDatabase::GetChannelTable() const {
    const std::lock_guard lock(mutex_);
    return channelTable_;
}

std::shared_ptr<DriveTable> QzDatabase::GetDriveTable() const {
    const std::lock_guard lock(mutex_);
    return driveTable_;
}

std::shared_ptr<BookmarkTable> QzDatabase::GetBookmarkTable() const {
    const std::lock_guard lock(mutex_);
    return bookmarkTable_;
}

std::shared_ptr<ArbTable> QzDatabase::GetArbTable() const {
    const std::lock_guard lock(mutex_);
    return arbTable_;
}

bool QzDatabase::BackupTo(const std::string& file) {
    std::shared_ptr<DatabaseConnection> connection;
    {
        std::lock_guard lock(mutex_);
        // Copying the reference and releasing mutex_ keeps Open and Close free during the backup,
        // and the local copy keeps the connection alive if Close runs meanwhile.
        connection = connection_;
    }
    if (!connection) return false;
    try {
        auto lock = connection->Lock();
        SQLite::Database copy(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        SQLite::Backup backup(copy, connection->Database());
        // Only SQLITE_DONE, the result of a step that copied the last page, counts as a finished
        // copy.
        return backup.executeStep() == SQLITE_DONE;
    } catch (const std::exception& e) {
        OLOG(common::kLogWarning) << "Failed to back up a db, Exception: " << e.what();
        return false;
    }
}

}  // namespace orvale::recorder
