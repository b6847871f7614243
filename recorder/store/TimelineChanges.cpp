#include "recorder/store/TimelineChanges.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "recorder/store/TimelineColumns.h"

namespace orvale::recorder {

namespace {

const char* const kCreateTable =
    "CREATE TABLE [T_TIMELINE_CHANGE]([UTC]INTEGER, CONSTRAINT [PK_T_TIMELINE_CHANGE] PRIMARY KEY "
    "([UTC]))";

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

// The compared columns of row `alias`, as one row value.
std::string Stored(const std::string& alias) {
    std::string sql;
    for (const std::string& name : ComparedColumns()) {
        sql += sql.empty() ? "(" : ", ";
        sql += alias;
        sql += ".";
        sql += name;
    }
    return sql + ")";
}

// The rows that are changes, worked out from the rows themselves. The
// comparison stands here once: each connection parses the schema, triggers
// and views included, before its first statement, and a reader opens one
// connection per hour.
std::string CreateView() {
    return "CREATE VIEW [V_TIMELINE_CHANGE] AS SELECT r.UTC AS UTC FROM [T_TIMELINE] r WHERE NOT "
           "EXISTS (SELECT 1 FROM [T_TIMELINE] p WHERE p.UTC = (SELECT max(UTC) FROM [T_TIMELINE] "
           "WHERE UTC < r.UTC) AND " +
           Stored("p") + " IS " + Stored("r") + ")";
}

// Lists the rows at the UTCs of `at` (expressions; no row, nothing listed)
// that are changes. Unlisting first and inserting no row twice keeps clear of
// conflicts, so the conflict handling a firing statement imposes on its
// triggers (INSERT OR IGNORE, OR REPLACE, ...) changes nothing here.
std::string Relist(const std::string& at) {
    return "DELETE FROM [T_TIMELINE_CHANGE] WHERE UTC IN (" + at +
           "); INSERT INTO [T_TIMELINE_CHANGE](UTC) SELECT UTC FROM [V_TIMELINE_CHANGE] WHERE UTC "
           "IN (" +
           at + "); ";
}

std::string Next(const std::string& at) {
    return "(SELECT min(UTC) FROM [T_TIMELINE] WHERE UTC > " + at + ")";
}

std::string Trigger(const std::string& name, const std::string& event, const std::string& body) {
    return "CREATE TRIGGER [" + name + "] AFTER " + event + " ON [T_TIMELINE] FOR EACH ROW BEGIN " +
           body + "END";
}

// A row's listing depends on it and the row before it, so each change of a
// row relists it and the row after it (after a move, the row after its old
// place too).
// INSERT OR REPLACE deletes the row it replaces without firing the delete
// trigger (unless recursive_triggers is on), which the insert trigger covers,
// relisting the same second and the one after it.
std::vector<std::string> Triggers() {
    const std::string unlistOld = "DELETE FROM [T_TIMELINE_CHANGE] WHERE UTC = old.UTC; ";
    return {
        Trigger("TR_T_TIMELINE_INSERT", "INSERT", Relist("new.UTC, " + Next("new.UTC"))),
        Trigger("TR_T_TIMELINE_DELETE", "DELETE", unlistOld + Relist(Next("old.UTC"))),
        Trigger("TR_T_TIMELINE_UPDATE", "UPDATE",
                unlistOld + Relist(Next("old.UTC") + ", new.UTC, " + Next("new.UTC"))),
    };
}

const char* const kTriggerNames[] = {"TR_T_TIMELINE_INSERT", "TR_T_TIMELINE_DELETE",
                                     "TR_T_TIMELINE_UPDATE"};

}  // namespace

void CreateTimelineChanges(SQLite::Database& db) {
    db.exec(kCreateTable);
    db.exec(CreateView());
    RelistTimelineChanges(db);
}

void DropTimelineTriggers(SQLite::Database& db) {
    for (const char* name : kTriggerNames)
        db.exec(std::string("DROP TRIGGER IF EXISTS [") + name + "]");
}

void RelistTimelineChanges(SQLite::Database& db, bool alike) {
    db.exec("DELETE FROM [T_TIMELINE_CHANGE]");
    db.exec(alike
                ? "INSERT INTO [T_TIMELINE_CHANGE](UTC) SELECT UTC FROM [T_TIMELINE] ORDER BY UTC "
                  "LIMIT 1"
                : "INSERT INTO [T_TIMELINE_CHANGE](UTC) SELECT UTC FROM [V_TIMELINE_CHANGE]");
    DropTimelineTriggers(db);
    for (const std::string& statement : Triggers()) db.exec(statement);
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
