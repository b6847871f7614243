// What a backup (export) checks before it calls itself whole: every second
// of its range that the hour indexes hold now, up to the last one it
// exported, was exported. A second indexed only after the export had passed
// its time (a recorder's first seconds written at its delete, while the
// export read on) is recorded but not in the export.
#include <algorithm>
#include <list>
#include <memory>
#include <string>

#include "common/Log.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "recorder/store/IndexFile.h"

namespace orvale::recorder {

using common::kLogError;

void PlaybackMediaImpl::NoteExported(int64_t second) {
    if (!exportedSeconds_.empty() && exportedSeconds_.back() == second) return;
    const auto at = std::lower_bound(exportedSeconds_.begin(), exportedSeconds_.end(), second);
    if (at == exportedSeconds_.end() || *at != second) exportedSeconds_.insert(at, second);
}

bool PlaybackMediaImpl::LeftOutSeconds() {
    // The low profile's seconds are its own table's; only the main one is
    // looked at.
    if (exportedSeconds_.empty() || profileInUse_ != kMainProfile || !channel_) return false;
    const int64_t from = startTime_;
    const int64_t to = std::min(endTime_, exportedSeconds_.back());
    if (from <= 0 || to < from) return false;
    std::list<std::shared_ptr<IndexFile>> files;
    if (!channel_->ListIndexFiles(static_cast<int32_t>(trackId_), from, to, files)) return false;
    bool leftOut = false;
    for (const auto& file : files) {
        // An hour found unreadable is named already, and not waited for again.
        if (unreadable_.count(file->GetPath().parent_path()) != 0) continue;
        std::vector<index_row_s> rows;
        if (!file->ReadAllIndexRows(rows)) continue;
        for (const index_row_s& row : rows) {
            if (row.keyTime < from || row.keyTime > to) continue;
            if (std::binary_search(exportedSeconds_.begin(), exportedSeconds_.end(), row.keyTime)) {
                continue;
            }
            NoteLost(row.keyTime);
            leftOut = true;
        }
    }
    if (leftOut) {
        OLOG(kLogError) << "MID[" << mediaId_
                        << "], Seconds of the range were recorded after the export passed them";
    }
    return leftOut;
}

}  // namespace orvale::recorder
