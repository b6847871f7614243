// The read side of IndexFile: every query on an hourly index database.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/Log.h"
#include "recorder/database/SqlText.h"
#include "recorder/store/IndexFile.h"
#include "recorder/store/TimelineChanges.h"
#include "recorder/store/TimelineColumns.h"

namespace orvale::recorder {
using common::kLogTrace;
using common::kLogWarning;

namespace {

// The most rows a per-second table of one hour can hold; ReserveHour sizes its vectors by it.
constexpr size_t kSecondsPerHour = 3600;

// Only profile 2 selects the low table; any other value, 0 or 3 included, reads the normal one.
// The trailing space lets callers append "WHERE" directly.
const char* IndexTable(int profile) {
    return profile == 2 ? "[T_LOWINDEX] " : "[T_INDEX] ";
}

// Reads by position, so it relies on SELECT * returning UTC, name, key offset, key size, end flag,
// end offset and end time in that order. Any positive end value counts as ended; zero, negative or
// NULL (read as 0) does not.
index_row_s IndexRowFrom(SQLite::Statement& row) {
    index_row_s out;
    out.keyTime = row.getColumn(0).getInt64();
    out.name = row.getColumn(1).getString();
    out.keyOffset = static_cast<uint64_t>(row.getColumn(2).getInt64());
    out.keySize = static_cast<uint32_t>(row.getColumn(3).getInt64());
    out.end = row.getColumn(4).getInt64() > 0;
    out.endOffset = static_cast<uint64_t>(row.getColumn(5).getInt64());
    out.endTime = static_cast<uint64_t>(row.getColumn(6).getInt64());
    return out;
}

// Columns 0 to 2 are time, high and low; a profile counts as recorded only when its value is
// positive.
dual_track_row_s DualTrackRowFrom(SQLite::Statement& row) {
    return {row.getColumn(0).getInt64(), row.getColumn(1).getInt64() > 0,
            row.getColumn(2).getInt64() > 0};
}

template <class T>
void ReserveHour(std::vector<T>& out) {
    // Only grows capacity and never clears, so rows already in `out` stay and new ones are
    // appended.
    if (out.capacity() < kSecondsPerHour) out.reserve(kSecondsPerHour);
}

}  // namespace

// Runs one query and hands each row to `visit`, which returns false to stop.
template <class Visit>
bool IndexFile::Query(int missingSeverity, const std::string& sql, Visit&& visit) {
    // The file is looked for first so a missing hour is logged at the caller's severity instead of
    // surfacing as an open failure.
    if (!Exists()) return ReportMissing(missingSeverity);
    // A failed connection returns false without the missing report; HeldElsewhere then tells why.
    if (!database_ && !EnsureOpen()) return false;
    // Gone between the two looks (an hour deleted meanwhile).
    if (!database_) return ReportMissing(missingSeverity);
    try {
        // Prepared anew on each call, unlike the timeline statements kept on the object.
        SQLite::Statement statement(*database_, sql);
        while (statement.executeStep()) {
            // Stopping early is not a failure: the call still returns true.
            if (!visit(statement)) break;
        }
        return true;
    } catch (const std::exception& e) {
        // LogException may flag the file as damaged (FoundDamage); the caller only sees false.
        LogException(e);
        return false;
    }
}

// Reads the query's first row into `row`; false when there is none.
bool IndexFile::ReadFirstIndexRow(const std::string& sql, index_row_s& row) {
    // The visitor stops after the first row, so the query's ORDER BY decides which row is read. On
    // no row or on failure `row` is left as it was.
    bool found = false;
    const bool ok = Query(kLogWarning, sql, [&](SQLite::Statement& statement) {
        row = IndexRowFrom(statement);
        found = true;
        return false;
    });
    return ok && found;
}

// Both bounds are inclusive: start 100, end 100 asks about second 100 alone. The visitor sets
// `found` and returns false, stopping at the first match.
bool IndexFile::HasRecord(int64_t start, int64_t end, int profile) {
    std::ostringstream sql;
    sql << "SELECT * FROM " << IndexTable(profile) << "WHERE UTC >= " << start << " AND "
        << " UTC <= " << end;
    bool found = false;
    return Query(kLogTrace, sql.str(), [&](SQLite::Statement&) { return !(found = true); }) &&
           found;
}

// Reads only the normal profile's table, in whatever order SQLite returns, and appends to `rows`
// without clearing it.
bool IndexFile::ReadAllIndexRows(std::vector<index_row_s>& rows) {
    ReserveHour(rows);
    return Query(kLogTrace, "SELECT * FROM [T_INDEX]", [&](SQLite::Statement& row) {
        rows.push_back(IndexRowFrom(row));
        return true;
    });
}

// Forward takes the nearest row at or after `time`, backward the nearest at or before it: with
// rows at 990 and 1005, time 1000 gives 1005 forward and 990 backward; a row at 1000 itself wins
// either way.
bool IndexFile::FindIndexRow(int profile, index_row_s& row, int64_t time, bool forward) {
    std::ostringstream sql;
    sql << "SELECT * FROM " << IndexTable(profile)
        << (forward ? " WHERE UTC >= " : " WHERE UTC <= ") << time
        << (forward ? " ORDER BY UTC ASC" : " ORDER BY UTC DESC");
    return ReadFirstIndexRow(sql.str(), row);
}

bool IndexFile::ReadIndexRowsByName(int profile, std::vector<index_row_s>& rows,
                                    const std::string& dataFileName) {
    std::ostringstream sql;
    // The name goes through SqlQuote; matching rows are appended in the order SQLite returns them.
    sql << "SELECT * FROM " << IndexTable(profile) << "WHERE NAME = " << SqlQuote(dataFileName);
    return Query(kLogWarning, sql.str(), [&](SQLite::Statement& row) {
        rows.push_back(IndexRowFrom(row));
        return true;
    });
}

// On an empty table max(UTC) is NULL, which no row equals, so the call returns false. If several
// rows share the last second, only the first returned is read.
bool IndexFile::GetLastIndexRow(int profile, index_row_s& row) {
    std::ostringstream sql;
    sql << "SELECT * FROM " << IndexTable(profile) << "WHERE UTC = (SELECT max(UTC) FROM "
        << (profile == 2 ? "[T_LOWINDEX])" : "[T_INDEX])");
    return ReadFirstIndexRow(sql.str(), row);
}

bool IndexFile::ListDataFileNames(int profile, std::vector<std::string>& names) {
    // DISTINCT names with no ORDER BY, appended to `names`.
    return Query(kLogTrace, std::string("SELECT DISTINCT [NAME] FROM ") + IndexTable(profile),
                 [&](SQLite::Statement& row) {
                     names.push_back(row.getColumn(0).getString());
                     return true;
                 });
}

// Each name is ranked by its earliest second, ties by name. Example: file A holds seconds 0 to 20
// except 10, which was stored again in B; A (min 0) comes before B (min 10).
bool IndexFile::ListDataFilesInTimeOrder(int profile, std::vector<std::string>& names) {
    return Query(kLogTrace,
                 std::string("SELECT [NAME] FROM ") + IndexTable(profile) +
                     "GROUP BY [NAME] ORDER BY min([UTC]), [NAME]",
                 [&](SQLite::Statement& row) {
                     names.push_back(row.getColumn(0).getString());
                     return true;
                 });
}

bool IndexFile::ReadDualTrackRows(std::vector<dual_track_row_s>& rows) {
    ReserveHour(rows);
    return Query(kLogTrace, "SELECT * FROM [T_DUALTRACKINDEX]", [&](SQLite::Statement& row) {
        rows.push_back(DualTrackRowFrom(row));
        return true;
    });
}

// Only rows whose HIGH is exactly 1, though DualTrackRowFrom would treat any positive value as
// recorded.
bool IndexFile::ReadHighTrackRows(std::vector<dual_track_row_s>& rows) {
    ReserveHour(rows);
    return Query(kLogTrace, "SELECT * FROM [T_DUALTRACKINDEX] WHERE HIGH = 1",
                 [&](SQLite::Statement& row) {
                     rows.push_back(DualTrackRowFrom(row));
                     return true;
                 });
}

// Profile 1 looks at HIGH, any other value at LOW; only seconds strictly before `time` count. Both
// "none" and a failed query give 0.
int64_t IndexFile::FindPreviousTrackTime(int profile, int64_t time) {
    std::ostringstream sql;
    sql << "SELECT * FROM [T_DUALTRACKINDEX] WHERE " << (profile == 1 ? "HIGH" : "LOW")
        << " = 1 AND UTC < " << time << " ORDER BY UTC DESC";
    int64_t previous = 0;
    const bool ok = Query(kLogTrace, sql.str(), [&](SQLite::Statement& row) {
        previous = row.getColumn(0).getInt64();
        return false;
    });
    return ok ? previous : 0;
}

// `order` is appended right after the table name, so it may carry a WHERE clause before its ORDER
// BY.
int64_t IndexFile::ScanDualTrack(const std::string& order, int& profile, bool allowSwitch) {
    int64_t found = 0;
    const bool ok = Query(kLogTrace, std::string("SELECT * FROM [T_DUALTRACKINDEX]") + order,
                          [&](SQLite::Statement& statement) {
                              const dual_track_row_s row = DualTrackRowFrom(statement);
                              // Without switching, the first row in `order` where the asked
                              // profile recorded wins and `profile` stays as given; a profile
                              // other than 1 or 2 matches nothing and yields 0.
                              if (!allowSwitch) {
                                  if ((profile == 1 && row.high) || (profile == 2 && row.low)) {
                                      found = row.time;
                                      return false;
                                  }
                                  return true;
                              }
                              // With switching, rows where neither profile recorded are skipped
                              // and the first other row wins. The profile changes only when that
                              // row recorded just the other one: asked for 1, a latest row with
                              // LOW only returns its time and sets `profile` to 2; a row with both
                              // keeps the asked profile.
                              if (!row.high && !row.low) return true;
                              if (profile == 1 && row.low && !row.high) {
                                  profile = 2;
                              } else if (profile != 1 && row.high && !row.low) {
                                  profile = 1;
                              }
                              found = row.time;
                              return false;
                          });
    // A failed query gives 0, the same as no recorded second.
    return ok ? found : 0;
}

int64_t IndexFile::GetDualTrackBound(int& profile, bool allowSwitch) {
    return ScanDualTrack(" ORDER BY UTC DESC", profile, allowSwitch);
}

// ScanDualTrack takes an int, so the unsigned profile is copied in and the possibly switched value
// copied back.
int64_t IndexFile::GetFirstRecordTime(unsigned& profile, bool allowSwitch) {
    int value = static_cast<int>(profile);
    const int64_t time = ScanDualTrack(" ORDER BY UTC ASC", value, allowSwitch);
    profile = static_cast<unsigned>(value);
    return time;
}

// Both bounds are strict: time 500 forward starts at 501, backward at 499.
int64_t IndexFile::FindRecordTimeBeyond(int& profile, int64_t time, bool forward,
                                        bool allowSwitch) {
    std::ostringstream order;
    order << (forward ? " WHERE UTC > " : " WHERE UTC < ") << time
          << (forward ? " ORDER BY UTC ASC" : " ORDER BY UTC DESC");
    return ScanDualTrack(order.str(), profile, allowSwitch);
}

// Column 0 is the time and column 1 the end flag. A nonzero flag returns at once with no bits, so
// event columns of such a row are never read.
timeline_flags_s IndexFile::DecodeTimelineRow(SQLite::Statement& row) {
    timeline_flags_s flags;
    flags.time = row.getColumn(0).getInt64();
    if (row.getColumn(1).getInt64() != 0) {
        flags.end = true;
        return flags;
    }
    // Event column i of kTimelineColumns sits at result column i + kTimelineFirstEventColumn. Only
    // a positive value sets the entry's bit in the word it names; unread entries are skipped.
    for (size_t i = 0; i < kTimelineColumns.size(); ++i) {
        const auto& column = kTimelineColumns[i];
        if (column.readWord == TimelineWord::kNone) continue;
        if (row.getColumn(static_cast<int>(i) + kTimelineFirstEventColumn).getInt64() <= 0)
            continue;
        switch (column.readWord) {
            case TimelineWord::kEvent:
                flags.eventBits |= column.readBit;
                break;
            case TimelineWord::kAnalytics:
                flags.analyticsBits |= column.readBit;
                break;
            case TimelineWord::kAudio:
                flags.audioBits |= column.readBit;
                break;
            case TimelineWord::kNone:
                break;
        }
    }
    return flags;
}

timeline_flags_s IndexFile::FilterTimelineRow(const timeline_flags_s& row,
                                              const timeline_filter_s& filter) {
    // End rows pass through without bits. Other rows keep only the bits the caller's masks (mask0
    // event, mask1 analytics, mask2 audio) and the readable sets both allow.
    timeline_flags_s out;
    out.time = row.time;
    if (row.end) {
        out.end = true;
        return out;
    }
    out.eventBits = row.eventBits & filter.mask0 & kReadableEventBits;
    out.analyticsBits = row.analyticsBits & filter.mask1 & kReadableAnalyticsBits;
    out.audioBits = row.audioBits & filter.mask2 & kReadableAudioBits;
    return out;
}

namespace {

// Each column whose stored value decides how a row decodes: the end flag and
// every column read back, in table order, with their places in the query's
// result (UTC first, then the table's columns in order).
std::vector<int> ComparedColumns() {
    // Place 1 is the end flag (UTC is place 0). With three column entries of which the middle one
    // is not read, the result is {1, F, F+2}, F being kTimelineFirstEventColumn.
    std::vector<int> places = {1};
    for (size_t i = 0; i < kTimelineColumns.size(); ++i) {
        if (kTimelineColumns[i].readWord != TimelineWord::kNone) {
            places.push_back(static_cast<int>(i) + kTimelineFirstEventColumn);
        }
    }
    return places;
}

// The first row of ?1..?2 (with ?3 true), or the first whose stored values
// differ from ?4 onwards (the compared columns of the row before ?1). Equal
// values decode to equal words, so the rows it hands out one after another
// are a superset of the change points. Against constants, each row costs one
// read per compared column, half of what comparing two rows would cost.
std::string BuildNextDifferingRowQuery() {
    // Every table column is selected in table order, so result places match those ComparedColumns
    // gives.
    std::string columns = "UTC, [End]";
    for (const auto& column : kTimelineColumns) columns += std::string(", [") + column.name + "]";
    std::string differs = "?3";
    // Parameters are numbered from 4 in ComparedColumns order; ScanForChanges binds its i-th
    // stored value at i + 4. IS NOT treats two NULLs as equal, so a NULL column still matches a
    // NULL bound for it.
    int parameter = 4;
    for (const int place : ComparedColumns()) {
        const char* name =
            place == 1 ? "End" : kTimelineColumns[place - kTimelineFirstEventColumn].name;
        differs += std::string(" OR [") + name + "] IS NOT ?" + std::to_string(parameter++);
    }
    return "SELECT " + columns + " FROM [T_TIMELINE] WHERE UTC >= ?1 AND UTC <= ?2 AND (" +
           differs + ") ORDER BY UTC ASC LIMIT 1";
}

// A stored value as it stands, to be bound again once its row is gone.
struct StoredValue {
    // Null by default, so an entry never filled binds NULL; only the field of its type holds data.
    int type = SQLite::Null;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;

    // The value is copied out because the statement's column is no longer readable once it steps
    // again or is reset.
    static StoredValue Of(const SQLite::Column& column) {
        StoredValue value;
        value.type = column.getType();
        if (value.type == SQLite::INTEGER) {
            value.integer = column.getInt64();
        } else if (value.type == SQLite::FLOAT) {
            value.real = column.getDouble();
        } else if (value.type == SQLite::TEXT || value.type == SQLite::BLOB) {
            value.bytes = column.getString();
        }
        return value;
    }

    // Binds the value back with the storage class it was read with; Null and any other type bind
    // NULL.
    void Bind(SQLite::Statement& statement, int index) const {
        if (type == SQLite::INTEGER) {
            statement.bind(index, integer);
        } else if (type == SQLite::FLOAT) {
            statement.bind(index, real);
        } else if (type == SQLite::TEXT) {
            statement.bind(index, bytes);
        } else if (type == SQLite::BLOB) {
            statement.bind(index, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            statement.bind(index);
        }
    }
};

}  // namespace

bool IndexFile::ReadTimeline(int64_t start, int64_t end, const timeline_filter_s& filter,
                             std::vector<timeline_flags_s>& out) {
    // Appends to `out` without clearing it.
    return ReadTimeline(start, end, filter,
                        [&out](const timeline_flags_s& row) { out.push_back(row); });
}

void IndexFile::ReadListedChanges(int64_t start, int64_t end,
                                  const std::function<void(SQLite::Statement&)>& offer) {
    // Both statements are prepared together on first use, so a set timelineFirst_ means
    // timelineListed_ is set too.
    if (!timelineFirst_) {
        timelineFirst_ = std::make_unique<SQLite::Statement>(*database_, FirstTimelineRowQuery());
        timelineListed_ =
            std::make_unique<SQLite::Statement>(*database_, ListedTimelineChangesQuery());
    }
    SQLite::Statement& first = *timelineFirst_;
    first.reset();
    first.bind(1, start);
    first.bind(2, end);
    // With no row in [start, end] nothing is offered and the listed changes are not read.
    if (!first.executeStep()) return;
    offer(first);
    // The listed query starts at the first row found rather than at `start`. The time is read
    // before the reset below, which ends access to the row.
    const int64_t from = first.getColumn(0).getInt64();
    first.reset();
    SQLite::Statement& listed = *timelineListed_;
    listed.reset();
    listed.bind(1, from);
    listed.bind(2, end);
    while (listed.executeStep()) offer(listed);
    // Reset after the last step so the kept statement holds no read on the file between calls.
    listed.reset();
}

void IndexFile::ScanForChanges(int64_t start, int64_t end,
                               const std::function<void(SQLite::Statement&)>& offer) {
    // Built once per process: both depend only on kTimelineColumns.
    static const std::string kQuery = BuildNextDifferingRowQuery();
    static const std::vector<int> kCompared = ComparedColumns();
    // The query runs once per candidate, each run going on from the last
    // candidate and comparing with its stored values.
    if (!timeline_) timeline_ = std::make_unique<SQLite::Statement>(*database_, kQuery);
    SQLite::Statement& statement = *timeline_;
    // Starts all NULL; the first run ignores it because ?3 is bound true.
    std::vector<StoredValue> last(kCompared.size());
    const auto next = [&](int64_t from, bool first) {
        statement.reset();
        statement.bind(1, from);
        statement.bind(2, end);
        statement.bind(3, first ? 1 : 0);
        for (size_t i = 0; i < last.size(); ++i) {
            last[i].Bind(statement, static_cast<int>(i) + 4);
        }
        return statement.executeStep();
    };
    // Example: seconds 0 to 9 alike, 10 different, 11 to 20 like 10, end 20. The first run yields
    // 0, the run from 1 yields 10, the run from 11 finds nothing. Rows equal to the last candidate
    // are passed over inside SQLite.
    for (bool found = next(start, true); found;) {
        offer(statement);
        for (size_t i = 0; i < last.size(); ++i) {
            // Copied before the next reset makes the columns unreadable.
            last[i] = StoredValue::Of(statement.getColumn(kCompared[i]));
        }
        const int64_t time = statement.getColumn(0).getInt64();
        // Stops once the candidate reaches `end`, so no run starts past the range.
        found = time < end && next(time + 1, false);
    }
    statement.reset();
}

bool IndexFile::ReadTimeline(int64_t start, int64_t end, const timeline_filter_s& filter,
                             const std::function<void(const timeline_flags_s&)>& visit) {
    // Same existence and connection checks as Query, which this path does not go through.
    if (!Exists()) return ReportMissing(kLogTrace);
    if (!database_ && !EnsureOpen()) return false;
    // Gone between the two looks (an hour deleted meanwhile).
    if (!database_) return ReportMissing(kLogTrace);
    // Change points: each entry starts a run of seconds with the same
    // unfiltered words and the same end flag. The flag counts too, so that
    // seconds recorded without any readable event are not taken for seconds
    // without recording; leading unrecorded seconds give no entry. Both ways
    // of reading offer a superset of the change points (rows stored alike
    // decode alike); a row decoding as the last entry did (a missing row, an
    // odd stored value) is passed over here.
    bool any = false;
    // Holds the last entry before filtering; the comparison is unfiltered, so two entries in a row
    // may look alike once the filter strips the bits that differed.
    timeline_flags_s previous;
    const auto offer = [&](SQLite::Statement& statement) {
        const timeline_flags_s row = DecodeTimelineRow(statement);
        // Until the first entry, rows with the end flag set are dropped; after it, a row passes
        // only when its end flag or any of its three words differs from the last entry. Example:
        // rows 0 to 4 ended, 5 and 9 alike with events: only 5 is handed on.
        if ((any || !row.end) &&
            (!any || row.end != previous.end || row.eventBits != previous.eventBits ||
             row.analyticsBits != previous.analyticsBits || row.audioBits != previous.audioBits)) {
            visit(FilterTimelineRow(row, filter));
            previous = row;
            any = true;
        }
    };
    try {
        // The table is looked up once; the answer is kept in listsChanges_ for later calls.
        if (listsChanges_ < 0) listsChanges_ = database_->tableExists(kTimelineChangeTable) ? 1 : 0;
        if (listsChanges_ == 1) {
            ReadListedChanges(start, end, offer);
        } else {
            ScanForChanges(start, end, offer);
        }
        return true;
    } catch (const std::exception& e) {
        // Prepared timeline statements are dropped after a failure, so the next call prepares them
        // afresh; LogException may also flag the file as damaged.
        timelineFirst_.reset();
        timelineListed_.reset();
        timeline_.reset();
        LogException(e);
        return false;
    }
}

}  // namespace orvale::recorder
