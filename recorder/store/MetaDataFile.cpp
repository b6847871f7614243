/*
 * Keeps the SQLite metadata database of one hour file: it creates or completes the file from a
 * template, stores frames a second at a time, and reads rows back by UTC range. Open and Insert
 * run MakeReady and InsertOnce. When SetAsideIfDamaged finds damage and moves the file aside, each
 * retries once, in a new file. The writer caches the newest stored second and, once a second is
 * stored again, the row ids of each second, so replacing earlier rows needs no scan per insert.
 * Reads skip rows whose blobs exceed kMaxBlobBytes.
 */
#include "recorder/store/MetaDataFile.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/GlobalNames.h"
#include "common/Log.h"
#include "recorder/database/DatabaseFile.h"
#include "recorder/database/SqlText.h"
#include "recorder/store/HourFileName.h"
#include "recorder/store/HourlyDatabase.h"

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogError;
using common::kLogTrace;

namespace {

const char* const kCreateVersion = "CREATE TABLE [T_VER]( \t\t\t\t\t[VER]INTEGER \t\t\t\t\t)";
const char* const kInsertVersion = "INSERT INTO [T_VER] VALUES(1)";
const char* const kCreateMetadata =
    "CREATE TABLE [T_METADATA]( \t\t\t\t\t\t [UTC] INTEGER \t\t\t\t\t\t,[TIMESTAMP] int "
    "\t\t\t\t\t\t,[DATATYPE] int \t\t\t\t\t\t,[ENCODINGTYPE] VARCHAR(255) \t\t\t\t\t\t,[CONTENT] "
    "BLOB \t\t\t\t\t\t,[EXTENSION] BLOB \t\t\t\t\t\t)";

// The rows a reader takes: blobs no larger than the engine writes (length()
// of a blob is read from its record header, not from the blob).
const std::string kWithinBounds =
    "(ifnull(length(CONTENT), 0) <= " + std::to_string(MetaDataFile::kMaxBlobBytes) +
    " AND ifnull(length(EXTENSION), 0) <= " + std::to_string(MetaDataFile::kMaxBlobBytes) + ")";

// Columns are taken by position in table order (UTC, TIMESTAMP, DATATYPE, ENCODINGTYPE, CONTENT,
// EXTENSION), as SELECT * returns them. A blob is copied only when it is non-null and non-empty,
// so NULL and zero-length blobs both leave the vector empty.
std::shared_ptr<MetaDataFrame> FrameFromRow(SQLite::Statement& row) {
    auto frame = std::make_shared<MetaDataFrame>();
    frame->utc = row.getColumn(0).getInt64();
    frame->timestamp = static_cast<uint32_t>(row.getColumn(1).getInt64());
    frame->dataType = static_cast<uint32_t>(row.getColumn(2).getInt64());
    frame->encodingType = row.getColumn(3).getString();
    for (const auto& [column, bytes] : {std::pair{4, &frame->content}, {5, &frame->extension}}) {
        const SQLite::Column value = row.getColumn(column);
        const auto* data = static_cast<const uint8_t*>(value.getBlob());
        if (data != nullptr && value.getBytes() > 0) bytes->assign(data, data + value.getBytes());
    }
    return frame;
}

// Makes the tables that `db` lacks; the version row comes with its table.
void MakeMissingTables(SQLite::Database& db) {
    if (!db.tableExists("T_VER")) {
        db.exec(kCreateVersion);
        db.exec(kInsertVersion);
    }
    if (!db.tableExists("T_METADATA")) db.exec(kCreateMetadata);
}

}  // namespace

std::shared_ptr<MetaDataFile> MetaDataFile::Create(fs::path path,
                                                   std::shared_ptr<FolderInUseContainer> folders) {
    // The constructor is private, so std::make_shared cannot reach it and this factory builds the
    // shared_ptr directly.
    return std::shared_ptr<MetaDataFile>(new MetaDataFile(std::move(path), std::move(folders)));
}

// The folder key is derived from path_, which is declared before folder_ and so is already moved
// in when folder_ is built.
MetaDataFile::MetaDataFile(fs::path path, std::shared_ptr<FolderInUseContainer> folders)
    : path_(std::move(path)), folder_(std::move(folders), HourFolderKeyOfFile(path_)) {}

MetaDataFile::~MetaDataFile() = default;

fs::path MetaDataFile::TemplatePath() {
    return TemplateFile(common::kMetaTemplateFileName);
}

bool MetaDataFile::CreateTemplate() {
    return PlaceTemplate(TemplatePath(), &CreateTables);
}

// Any exception is logged and returned as false; the uncommitted SQLite::Transaction rolls back as
// it leaves scope, so no half-made table set is left behind.
bool MetaDataFile::CreateTables(const fs::path& path) {
    try {
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        SQLite::Transaction transaction(db);
        MakeMissingTables(db);
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogError) << e.what();
        return false;
    }
}

bool MetaDataFile::CopyTemplate(const fs::path& path) {
    return CopyDatabaseTemplate(TemplatePath(), path);
}

std::string MetaDataFile::MakeFileName(int64_t time) {
    return HourFileName(time, common::kMetaExtension);
}

void MetaDataFile::MakeReady(int64_t preallocSize) {
    std::error_code error;
    if (!fs::exists(path_, error)) {
        // Only a file made here is pre-sized; an existing hour is never shrunk.
        CreateHourlyDatabase(path_, {TemplatePath(), CreateTables, nullptr, preallocSize});
    }
    // A connection already held means the file is ready, so a repeated Open does not reconnect.
    if (db_) return;
    // The use is made before connecting and kept only after OpenHourlyDatabase succeeds; if that
    // throws, the local is destroyed and the object stays unconnected.
    auto use = std::make_unique<HourFileUse>(path_);
    db_ = OpenHourlyDatabase(path_);
    use_ = std::move(use);
    if (!db_->tableExists("T_METADATA")) {
        // A file left behind without its tables: complete it in place.
        SQLite::Transaction transaction(*db_);
        MakeMissingTables(*db_);
        transaction.commit();
    }
}

// The cached view of the table goes first, so a reconnect rereads it from the new file.
void MetaDataFile::Disconnect() {
    newestStored_.reset();
    rowsBySecond_.reset();
    db_.reset();
    use_.reset();
}

bool MetaDataFile::SetAsideIfDamaged(const std::exception& e) {
    if (!IsDatabaseDamage(e)) return false;
    // Damage is recorded even when it is not set aside, so FoundDamage reports it.
    damaged_ = true;
    if (!replacesDamaged_) return false;
    // The second argument is 1 while this object still holds a connection and 0 otherwise. Only a
    // completed move counts; after it, MakeReady creates a fresh file at the same path.
    if (SetDamagedHourFileAside(path_, db_ ? 1 : 0, "metadata database") !=
        SetAsideResult::kMoved) {
        return false;
    }
    Disconnect();
    damaged_ = false;
    replacedDamaged_ = true;
    OLOG(common::kLogWarning) << "Path: " << path_
                              << ", the metadata stored before is lost to playback; the hour "
                                 "goes on in a new metadata database";
    return true;
}

bool MetaDataFile::Open(int64_t preallocSize, bool replaceDamaged) {
    heldElsewhere_ = false;
    // Once set, replacing stays on, so the later Open(0) calls from Insert and Select also set
    // damaged files aside.
    replacesDamaged_ = replacesDamaged_ || replaceDamaged;
    // Runs at most twice: only the first failure may set the file aside and retry, and any failure
    // on the second pass returns false.
    for (bool again = true;; again = false) {
        try {
            MakeReady(preallocSize);
            return true;
        } catch (const std::exception& e) {
            OLOG(kLogError) << e.what();
            heldElsewhere_ = HeldByAnotherWriter(e);
            const bool setAside = again && SetAsideIfDamaged(e);
            if (!setAside) {
                // Nothing of a failed attempt is kept, so the next call starts over.
                db_.reset();
                use_.reset();
                return false;
            }
        }
    }
}

// The new connection and its use are kept only when T_METADATA exists; otherwise both are dropped
// on return and the file is left untouched.
bool MetaDataFile::OpenForReading() {
    if (db_) return true;
    std::error_code error;
    if (!fs::exists(path_, error)) return false;
    try {
        auto use = std::make_unique<HourFileUse>(path_);
        auto db = OpenHourlyDatabaseForReading(path_);
        if (!db->tableExists("T_METADATA")) {
            OLOG(kLogError) << "Path: " << path_ << ", no T_METADATA table";
            return false;
        }
        db_ = std::move(db);
        use_ = std::move(use);
        return true;
    } catch (const std::exception& e) {
        if (IsDatabaseDamage(e)) damaged_ = true;
        OLOG(kLogError) << "Path: " << path_ << ", " << e.what();
        return false;
    }
}

// Frames of one second keep the order in which they were stored.
void MetaDataFile::ReadExtensions(int64_t from, int64_t to, const ExtensionVisitor& visit) {
    // Unlike Read, this never connects on its own.
    if (!db_) throw std::logic_error("the metadata database is not open");
    // ROWID order keeps the frames of one second in the order they were stored. Oversized rows are
    // skipped here without a log line.
    SQLite::Statement query(*db_,
                            std::string("SELECT UTC, EXTENSION FROM [T_METADATA] WHERE UTC >= ? "
                                        "AND UTC <= ? AND DATATYPE = 0 AND ") +
                                kWithinBounds + " ORDER BY UTC ASC, ROWID ASC");
    query.bind(1, from);
    query.bind(2, to);
    while (query.executeStep()) {
        const SQLite::Column extension = query.getColumn(1);
        const auto* bytes = static_cast<const uint8_t*>(extension.getBlob());
        const int size = extension.getBytes();
        visit(query.getColumn(0).getInt64(), size > 0 ? bytes : nullptr,
              size > 0 ? static_cast<size_t>(size) : 0);
    }
}

bool MetaDataFile::Insert(const MetaDataFrames& frames) {
    std::error_code error;
    // Insert never creates the hour file; a missing one returns false before Open could make it.
    if (!fs::exists(path_, error)) {
        OLOG(kLogTrace) << "Not exist a meta File(" << path_ << ")";
        return false;
    }
    if (!db_ && !Open(0)) return false;
    // Row ids reach the cache only after a commit, so a rolled-back attempt leaves no trace in it.
    std::vector<std::pair<int64_t, int64_t>> inserted;  // (UTC, ROWID)
    for (bool again = true;; again = false) {
        try {
            InsertOnce(frames, inserted);
            break;
        } catch (const std::exception& e) {
            OLOG(kLogError) << e.what();
            // What was read of the table may no longer hold after the rollback.
            newestStored_.reset();
            rowsBySecond_.reset();
            inserted.clear();
            // The second goes into the hour's new file.
            if (!again || !SetAsideIfDamaged(e) || !Open(0)) return false;
        }
    }
    // Replaced seconds are cleared before their new ids are added. Example: second 100 held rows 7
    // and 8; stored again as rows 20 and 21, it ends as {100: [20, 21]}.
    if (rowsBySecond_) {
        for (const auto& frame : frames) rowsBySecond_->erase(frame->utc);
    }
    for (const auto& [utc, rowId] : inserted) NoteInserted(utc, rowId);
    return true;
}

void MetaDataFile::InsertOnce(const MetaDataFrames& frames,
                              std::vector<std::pair<int64_t, int64_t>>& inserted) {
    // Immediate: what is read of the table below holds until the commit
    // (a deferred one would read first and could then not write).
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    // Read once per connection; -1 for an empty table makes every second count as new.
    if (!newestStored_) {
        newestStored_ = db_->execAndGet("SELECT IFNULL(MAX(UTC), -1) FROM [T_METADATA]").getInt64();
    }
    DeleteStoredRows(frames);
    for (const auto& frame : frames) {
        std::ostringstream sql;
        // Numbers and the quoted encoding go into the SQL text; the two blobs are bound as
        // parameters.
        sql << "INSERT INTO [T_METADATA] VALUES(" << frame->utc << ", " << frame->timestamp << ", "
            << frame->dataType << ", " << SqlQuote(frame->encodingType) << " , ? , ? )";
        SQLite::Statement insert(*db_, sql.str());
        // Empty content is stored as NULL, which FrameFromRow reads back as an empty vector.
        if (frame->content.empty()) {
            insert.bind(1);  // NULL
        } else {
            insert.bind(1, frame->content.data(), static_cast<int>(frame->ContentSize()));
        }
        // A null pointer would bind NULL: an empty extension is a zero-length blob.
        static const uint8_t kNoBytes = 0;
        const void* extension = frame->extension.empty() ? &kNoBytes : frame->extension.data();
        insert.bind(2, extension, static_cast<int>(frame->ExtensionSize()));
        insert.exec();
        // The id is read right after its own insert, before the next statement changes it.
        inserted.emplace_back(frame->utc, db_->getLastInsertRowid());
    }
    // If anything above throws, the transaction rolls back on scope exit, so a second is stored
    // whole or not at all.
    transaction.commit();
}

void MetaDataFile::DeleteStoredRows(const MetaDataFrames& frames) {
    // The row ids are needed only when some frame's second is not newer than the newest stored.
    // Example: with 100 stored, frames of 101 skip the scan and frames of 100 trigger it.
    const bool again = std::any_of(frames.begin(), frames.end(), [this](const auto& frame) {
        return frame->utc <= *newestStored_;
    });
    if (!again) return;
    if (!rowsBySecond_) {
        // One full scan builds the map; afterwards Insert and NoteInserted keep it current.
        auto rows = std::make_unique<std::map<int64_t, std::vector<int64_t>>>();
        SQLite::Statement query(*db_, "SELECT UTC, ROWID FROM [T_METADATA]");
        while (query.executeStep()) {
            (*rows)[query.getColumn(0).getInt64()].push_back(query.getColumn(1).getInt64());
        }
        rowsBySecond_ = std::move(rows);
    }
    SQLite::Statement remove(*db_, "DELETE FROM [T_METADATA] WHERE ROWID = ?");
    int64_t previous = -1;
    for (const auto& frame : frames) {
        // A second equal to the previous frame's was handled just before and is not deleted again.
        if (frame->utc == previous) continue;
        previous = frame->utc;
        const auto stored = rowsBySecond_->find(frame->utc);
        if (stored == rowsBySecond_->end()) continue;
        for (const int64_t rowId : stored->second) {
            remove.bind(1, rowId);
            remove.exec();
            // Reset lets the prepared statement be bound and run again for the next row id.
            remove.reset();
        }
    }
}

void MetaDataFile::NoteInserted(int64_t utc, int64_t rowId) {
    // With nothing read yet, value_or makes the first noted second the newest.
    newestStored_ = std::max(newestStored_.value_or(utc), utc);
    if (rowsBySecond_) (*rowsBySecond_)[utc].push_back(rowId);
}

bool MetaDataFile::Read(int64_t from, int64_t to, MetaDataFrames& out) {
    return Select(from, to, false, out);
}

bool MetaDataFile::ReadXml(int64_t from, int64_t to, MetaDataFrames& out) {
    return Select(from, to, true, out);
}

bool MetaDataFile::Select(int64_t from, int64_t to, bool xmlOnly, MetaDataFrames& out) {
    std::error_code error;
    // Checking first keeps a read from creating the file through Open.
    if (!fs::exists(path_, error)) return false;
    if (!db_ && !Open(0)) return false;
    std::ostringstream sql;
    sql << "SELECT * FROM [T_METADATA]"
        << "WHERE UTC >= " << from << " AND "
        << " UTC <= " << to;
    if (xmlOnly)
        sql << " AND "
            << " DATATYPE = "
            << "0";
    // This query only lists the refused rows so they can be logged; the main query loads the rest.
    std::ostringstream oversized;
    oversized << "SELECT UTC FROM [T_METADATA] WHERE UTC >= " << from << " AND UTC <= " << to
              << " AND NOT " << kWithinBounds;
    sql << " AND " << kWithinBounds << " ORDER BY UTC ASC";
    try {
        // A blob larger than any the engine writes is not loaded at all.
        SQLite::Statement refused(*db_, oversized.str());
        while (refused.executeStep()) {
            OLOG(kLogError)
                << "A metadata row larger than any the engine writes is refused. path = " << path_
                << ", UTC = " << refused.getColumn(0).getInt64();
        }
        SQLite::Statement query(*db_, sql.str());
        // Rows are gathered locally and appended only after every step succeeds, so a failure part
        // way leaves `out` unchanged.
        MetaDataFrames rows;
        while (query.executeStep()) rows.push_back(FrameFromRow(query));
        out.insert(out.end(), rows.begin(), rows.end());
        return true;
    } catch (const std::exception& e) {
        if (IsDatabaseDamage(e)) damaged_ = true;
        OLOG(kLogError) << e.what();
        return false;
    }
}

}  // namespace orvale::recorder
