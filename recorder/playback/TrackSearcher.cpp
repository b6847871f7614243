/*
 * Queues track searches on an asio I/O service and answers them there, and runs the same look-up
 * on the caller's thread through FindTracks. The posted job holds only a weak reference: if the
 * searcher is gone or retired by the time the job runs, the job does nothing. RunSearchTask runs
 * FindTracks and hands its list to the callback. The callback is skipped if the searcher was
 * retired while the look-up ran. FindTracks merges the track ids of every channel into one set, so
 * the ids come out ascending with duplicates removed.
 */
#include "recorder/playback/TrackSearcher.h"

#include <set>
#include <utility>

#include <boost/asio/post.hpp>

#include "common/Log.h"
#include "recorder/playback/SearchRange.h"
#include "recorder/playback/SearchTask.h"

namespace orvale::recorder {
using common::kLogError;

TrackSearcher::TrackSearcher(uint32_t seqID, Channels channels, boost::asio::io_context& io)
    : io_(io), seqID_(seqID), channels_(std::move(channels)) {}

TrackSearcher::~TrackSearcher() = default;

bool TrackSearcher::Search(int64_t start, int64_t end, TrackCallback callback) {
    if (IsRetired()) return false;
    // Posting can throw. The exception is logged and turned into a false return, so the caller
    // gets no answer and no exception.
    try {
        boost::asio::post(
            io_, [weak = weak_from_this(), start, end, callback = std::move(callback)] {
                const auto self = weak.lock();
                if (!self || self->IsRetired()) return;
                RunSearchTask(
                    "TrackSearcher", self->seqID_, [&] { return self->FindTracks(start, end); },
                    [&](std::list<int> tracks) {
                        // Retirement is tested again here because Retire may come while FindTracks
                        // runs; a search already running then finishes without answering.
                        if (callback && !self->IsRetired())
                            callback(self->seqID_, start, end, std::move(tracks));
                    });
            });
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "TrackSearcher seqID = " << seqID_
                        << ", Failed to queue a search. Exception: " << e.what();
        return false;
    }
}

std::list<int> TrackSearcher::FindTracks(int64_t start, int64_t end) const {
    // A set, because two channels can report the same track id: the union keeps one copy of each,
    // in ascending order, as the list returned below.
    std::set<int> tracks;
    start = ClampToStorable(start);
    end = ClampToStorable(end);
    for (const auto& channel : channels_) channel->GetTrackIds(start, end, tracks);
    return {tracks.begin(), tracks.end()};
}

}  // namespace orvale::recorder
