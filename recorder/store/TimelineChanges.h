// The change points of an hour's timeline, kept by the hour file itself.
//
// `T_TIMELINE_CHANGE` holds the UTC of every `T_TIMELINE` row that has no row
// before it or whose stored End or read-back event columns are not those of
// the row before it (by UTC, whatever lies between). Rows with equal stored
// values decode alike, so its rows are a superset of the timeline's change
// points, and a reader needs the first row of its range and the listed rows
// after it, not every second. Triggers stored in the file keep the table
// consistent with every insert, replace, update and delete of `T_TIMELINE`,
// whichever program makes it: an older build writing to a newer file too.
// The view `V_TIMELINE_CHANGE` tells which rows are changes, for them and for
// listing the rows of a file that had no list. Older builds that read a file
// see a table and a view more and nothing else.
#pragma once

#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace orvale::recorder {

inline constexpr const char* kTimelineChangeTable = "T_TIMELINE_CHANGE";

// Makes the table, its view and triggers in `db`, which has `T_TIMELINE`,
// and lists the rows already there; to be run inside the caller's
// transaction.
void CreateTimelineChanges(SQLite::Database& db);

// Many rows go in far faster without the triggers, each of which looks up a
// few rows: a writer holding its write transaction drops them, writes, and
// relists every row (which makes them again) before it commits. With
// `alike` the caller knows every row to be stored alike: the first is listed
// alone, without looking at the others.
void DropTimelineTriggers(SQLite::Database& db);
void RelistTimelineChanges(SQLite::Database& db, bool alike = false);

// The first `T_TIMELINE` row in ?1..?2, all its columns in table order.
const std::string& FirstTimelineRowQuery();
// The `T_TIMELINE` rows listed as changes after ?1 up to ?2, in time order,
// all their columns in table order.
const std::string& ListedTimelineChangesQuery();

}  // namespace orvale::recorder
