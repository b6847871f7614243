#include "recorder/store/TimelineChanges.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "recorder/store/TimelineColumns.h"

namespace orvale::recorder {

namespace {

// The columns whose stored values decide how a row decodes.
std::vector<std::string> ComparedColumns() {
    std::vector<std::string> names = {"[End]"};
    for (const auto& column : kTimelineColumns) {
        if (column.readWord != TimelineWord::kNone) {
            names.push_back(std::string("[") + column.name + "]");
        }
    }
    return names;
}

// True when row `a` stores what row `b` does in every compared column.
std::string SameStored(const std::string& a, const std::string& b) {
    std::string sql;
    for (const std::string& name : ComparedColumns()) {
        if (!sql.empty()) sql += " AND ";
        sql += a + "." + name + " IS " + b + "." + name;
    }
    return sql;
}

// Lists the row at UTC `at` (an expression; no row, nothing listed) when it is
// a change. Unlisting first and inserting no row twice keeps clear of
// conflicts, so the conflict handling a firing statement imposes on its
// triggers (INSERT OR IGNORE, OR REPLACE, ...) changes nothing here.
std::string Relist(const std::string& at) {
    return std::string("DELETE FROM [T_TIMELINE_CHANGE] WHERE UTC = ") + at +
           "; INSERT INTO [T_TIMELINE_CHANGE](UTC) SELECT r.UTC FROM [T_TIMELINE] r WHERE r.UTC "
           "= " +
           at +
           " AND NOT EXISTS (SELECT 1 FROM [T_TIMELINE] p WHERE p.UTC = (SELECT max(UTC) FROM "
           "[T_TIMELINE] WHERE UTC < r.UTC) AND " +
           SameStored("p", "r") + "); ";
}

std::string Next(const std::string& at) {
    return "(SELECT min(UTC) FROM [T_TIMELINE] WHERE UTC > " + at + ")";
}

std::string Trigger(const std::string& name, const std::string& event, const std::string& when,
                    const std::string& body) {
    return "CREATE TRIGGER [" + name + "] AFTER " + event + " ON [T_TIMELINE] FOR EACH ROW " +
           (when.empty() ? "" : "WHEN " + when + " ") + "BEGIN " + body + "END";
}

// The statements of the table and its triggers. A row's listing depends on
// it and the row before it, so each change of a row relists it and the row
// after it. INSERT OR REPLACE deletes the row it replaces without firing the
// delete trigger (unless recursive_triggers is on), which the insert trigger
// covers, relisting the same second and the one after it.
std::vector<std::string> Schema() {
    std::string changed;
    for (const std::string& name : ComparedColumns()) {
        changed +=
            (changed.empty() ? "" : " OR ") + std::string("old.") + name + " IS NOT new." + name;
    }
    return {
        "CREATE TABLE [T_TIMELINE_CHANGE]([UTC]INTEGER, CONSTRAINT [PK_T_TIMELINE_CHANGE] PRIMARY "
        "KEY ([UTC]))",
        Trigger("TR_T_TIMELINE_INSERT", "INSERT", "", Relist("new.UTC") + Relist(Next("new.UTC"))),
        Trigger("TR_T_TIMELINE_DELETE", "DELETE", "",
                "DELETE FROM [T_TIMELINE_CHANGE] WHERE UTC = old.UTC; " + Relist(Next("old.UTC"))),
        Trigger("TR_T_TIMELINE_UPDATE", "UPDATE", "old.UTC IS new.UTC AND (" + changed + ")",
                Relist("new.UTC") + Relist(Next("new.UTC"))),
        Trigger("TR_T_TIMELINE_MOVE", "UPDATE", "old.UTC IS NOT new.UTC",
                "DELETE FROM [T_TIMELINE_CHANGE] WHERE UTC = old.UTC; " + Relist(Next("old.UTC")) +
                    Relist("new.UTC") + Relist(Next("new.UTC"))),
    };
}

std::string ListPresentRows() {
    return "INSERT INTO [T_TIMELINE_CHANGE](UTC) SELECT r.UTC FROM [T_TIMELINE] r WHERE NOT EXISTS "
           "(SELECT 1 FROM [T_TIMELINE] p WHERE p.UTC = (SELECT max(UTC) FROM [T_TIMELINE] WHERE "
           "UTC < r.UTC) AND " +
           SameStored("p", "r") + ")";
}

}  // namespace

void CreateTimelineChanges(SQLite::Database& db) {
    for (const std::string& statement : Schema()) db.exec(statement);
    db.exec(ListPresentRows());
}

const std::string& FirstTimelineRowQuery() {
    static const std::string query =
        "SELECT * FROM [T_TIMELINE] WHERE UTC >= ?1 AND UTC <= ?2 ORDER BY UTC ASC LIMIT 1";
    return query;
}

const std::string& ListedTimelineChangesQuery() {
    // CROSS JOIN keeps the listed rows the outer loop: each one row looked up by key.
    static const std::string query =
        "SELECT t.* FROM [T_TIMELINE_CHANGE] c CROSS JOIN [T_TIMELINE] t ON t.UTC = c.UTC WHERE "
        "c.UTC > ?1 AND c.UTC <= ?2 ORDER BY c.UTC ASC";
    return query;
}

}  // namespace orvale::recorder
