/*
 * Keeps named values in the T_COMMON table, booleans and numbers sharing one VALUE column.
 * CreateTable makes the table and seeds two rows, reads stop at the first matching row, and writes
 * go through RunWrite, which is given the shared modified flag. The connection is held weakly and
 * locked again for each call.
 */
#include "recorder/database/CommonTable.h"

#include <sstream>

#include "recorder/database/DatabaseCall.h"
#include "recorder/database/SqlText.h"

namespace orvale::recorder {
namespace {

constexpr const char* kCreateCommon =
    "CREATE TABLE [T_COMMON]( \t\t\t\t\t[NAME]VARCHAR(62) \t\t\t\t\t,[VALUE]BOOLEAN \t\t\t\t\t)";

}  // namespace

CommonTable::CommonTable(const std::shared_ptr<DatabaseConnection>& connection,
                         std::shared_ptr<std::atomic<bool>> modified)
    : connection_(connection), modified_(std::move(modified)) {}

bool CommonTable::CreateTable(SQLite::Database& database) {
    if (!database.tableExists("T_COMMON")) database.exec(kCreateCommon);
    // These seed rows are inserted on every call, even when the table already existed.
    database.exec("INSERT INTO [T_COMMON] VALUES( 'OVERWRITE' , 1)");
    database.exec("INSERT INTO [T_COMMON] VALUES( 'DUALRECORD' , 1)");
    return true;
}

bool CommonTable::GetValue(const std::string& name, bool& value) {
    std::ostringstream sql;
    sql << "SELECT * FROM [T_COMMON] WHERE NAME = '" << SqlEscape(name) << "'";
    bool found = false;
    const bool ran = RunQuery(connection_.lock(), sql.str(), [&](SQLite::Statement& row) {
        // Returning false stops at the first row of that name. A stored 1 reads as true, and any
        // other number reads as false.
        value = row.getColumn(1).getInt64() == 1;
        found = true;
        return false;
    });
    // False both when the query fails and when no row has this name.
    return ran && found;
}

bool CommonTable::SetValue(const std::string& name, bool value) {
    std::ostringstream sql;
    sql << "UPDATE [T_COMMON] SET VALUE = " << (value ? 1 : 0) << " WHERE NAME = '"
        << SqlEscape(name) << "'";
    return RunWrite(connection_.lock(), sql.str(), modified_.get());
}

bool CommonTable::GetNumber(const std::string& name, int64_t& value) {
    std::ostringstream sql;
    sql << "SELECT VALUE FROM [T_COMMON] WHERE NAME = '" << SqlEscape(name) << "'";
    bool found = false;
    const bool ran = RunQuery(connection_.lock(), sql.str(), [&](SQLite::Statement& row) {
        value = row.getColumn(0).getInt64();
        found = true;
        return false;
    });
    return ran && found;
}

bool CommonTable::RaiseNumber(const std::string& name, int64_t value) {
    const std::string quoted = "'" + SqlEscape(name) + "'";
    std::ostringstream insert;
    // The row is added only when the name is missing, and the UPDATE then lifts it only upward.
    // For example, stored 5 with value 3 stays 5, value 8 gives 8, and a missing name gets 8
    // directly.
    insert << "INSERT INTO [T_COMMON] SELECT " << quoted << ", " << value
           << " WHERE NOT EXISTS (SELECT 1 FROM [T_COMMON] WHERE NAME = " << quoted << ")";
    std::ostringstream raise;
    raise << "UPDATE [T_COMMON] SET VALUE = " << value << " WHERE NAME = " << quoted
          << " AND VALUE < " << value;
    const auto connection = connection_.lock();
    // && skips the raise when the insert fails.
    return RunWrite(connection, insert.str(), modified_.get()) &&
           RunWrite(connection, raise.str(), modified_.get());
}

}  // namespace orvale::recorder
