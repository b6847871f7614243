/*
 * Each Search turns the caller's areas and lines into one rule record, clamps the range and posts
 * a Job to the pool's strand, refusing empty rules and retired searchers. Run lists the track's
 * metadata files for the range and, under a process-wide lock, sets the job's rule once and passes
 * every file through SearchHour. SearchHour copies each stored extension into a RuleFrameRoom with
 * ReadRuleFrame, runs it through the rule library, and keeps the first event of each type as a
 * hit. The hits and the job's callback are then posted to the pool's I/O service with the
 * searcher's sequence id.
 */
#include "recorder/playback/ForensicSearcher.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

#include "common/AsioThreadPool.h"
#include "common/Log.h"
#include "recorder/playback/ForensicRule.h"
#include "recorder/playback/SearchRange.h"

namespace orvale::recorder {
using common::kLogError;
using common::kLogFatal;
using common::kLogWarning;

namespace {

// Byte size of the frame record before its object array; this part is always copied whole, and the
// objects follow it.
constexpr size_t kFrameHead = offsetof(rule_frame_s, objects);
// Event types 0..6 have a code; every other type shares the last entry.
constexpr int kKnownTypes = 7;

// One job of one engine's pool at a time uses the library; this covers the
// jobs of engines on other pools.
std::mutex& RuleLibraryMutex() {
    // A function-local static, so every ForensicSearcher in the process shares this one mutex.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// Holds its own copy of everything a search needs, so the posted job does not depend on the
// caller's arguments.
struct ForensicSearcher::Job {
    int64_t start = 0;
    int64_t end = 0;
    int32_t trackId = 0;
    forensic_rule_s rule{};
    ForensicCallback callback;
};

ForensicSearcher::ForensicSearcher(uint32_t seqID, std::shared_ptr<Channel> channel,
                                   common::AsioThreadPool* pool)
    : pool_(pool), seqID_(seqID), channel_(std::move(channel)) {}

ForensicSearcher::~ForensicSearcher() = default;

bool ForensicSearcher::Search(int64_t start, int64_t end, int trackId,
                              const std::list<forensic_search_area_s>& areas,
                              const std::list<forensic_search_line_s>& lines,
                              ForensicCallback callback) {
    if (IsRetired()) return false;
    try {
        auto job = std::make_shared<Job>();
        job->rule = MakeForensicRule(areas, lines);
        // No job is posted for an empty rule, so the callback is never called.
        if (IsEmptyRule(job->rule)) {
            OLOG(kLogWarning) << "Rule is empty.";
            return false;
        }
        job->start = ClampToStorable(start);
        job->end = ClampToStorable(end);
        job->trackId = trackId;
        job->callback = std::move(callback);
        // The job captures only a weak reference: a searcher released before the strand runs the
        // job makes lock() return null, and the job is dropped unanswered.
        boost::asio::post(pool_->Strand(), [weak = weak_from_this(), job] {
            const auto self = weak.lock();
            if (self && !self->IsRetired()) self->Run(*job);
        });
        return true;
    } catch (const std::exception& e) {
        OLOG(kLogError) << "ForensicSearcher seqID = " << seqID_
                        << ", Failed to queue a search. Exception: " << e.what();
        return false;
    }
}

void ForensicSearcher::Run(Job& job) {
    std::vector<forensic_event_s> hits;
    try {
        std::list<std::shared_ptr<MetaDataFile>> files;
        // When the listing fails, nothing is searched, but the callback is still posted with no
        // hits.
        if (channel_->ListMetaDataFiles(job.trackId, job.start, job.end, files)) {
            const std::lock_guard library(RuleLibraryMutex());
            // The rule is set once per job, before any frame, and the lock is held until the last
            // file so no other job's rule can come between.
            QDX_setRule(nullptr, &job.rule);
            for (const auto& file : files) SearchHour(*file, job, hits);
        }
    } catch (const std::exception& e) {
        // After an exception the job returns before posting, so its callback is never called.
        OLOG(kLogFatal) << "Exception : " << e.what();
        return;
    } catch (...) {
        OLOG(kLogFatal) << "Exception : unknown";
        return;
    }
    boost::asio::post(
        pool_->IoService(), [weak = weak_from_this(), seqID = seqID_,
                             callback = std::move(job.callback), hits = std::move(hits)]() mutable {
            // A searcher deleted meanwhile answers no more.
            const auto self = weak.lock();
            // An empty callback is skipped.
            if (!callback || (self && self->IsRetired())) return;
            try {
                callback(seqID, std::move(hits));
            } catch (const std::exception& e) {
                OLOG(kLogError) << "seqID = " << seqID << ", the callback threw: " << e.what();
            } catch (...) {
                OLOG(kLogError) << "seqID = " << seqID << ", the callback threw";
            }
        });
}

void ForensicSearcher::SearchHour(MetaDataFile& file, const Job& job,
                                  std::vector<forensic_event_s>& hits) const {
    // A file that cannot be opened adds no hits and is not logged.
    if (!file.OpenForReading()) return;
    // Both buffers are reused for every frame; ReadRuleFrame rewrites the head and as many objects
    // as the frame's count covers.
    std::array<rule_event_s, kMaxFrameEvents> events{};
    RuleFrameRoom room{};
    size_t incomplete = 0;
    file.ReadExtensions(job.start, job.end, [&](int64_t, const uint8_t* bytes, size_t size) {
        // An empty extension is skipped without counting as incomplete.
        if (size == 0) return;
        if (!ReadRuleFrame(bytes, size, room)) {
            ++incomplete;
            return;
        }
        int count = 0;
        QDX_processFrameSingle(nullptr, &room.frame, kMaxFrameEvents, events.data(), &count);
        KeepFirstOfEachType(events.data(), count, hits);
    });
    // Skipped frames are reported once per file, as a count.
    if (incomplete > 0) {
        OLOG(kLogError) << "CH[" << channel_->GetId() << "] " << incomplete
                        << " stored rule frames are incomplete and were skipped: " << file.Path();
    }
}

bool ForensicSearcher::ReadRuleFrame(const uint8_t* bytes, size_t size, RuleFrameRoom& room) {
    static_assert(sizeof(RuleFrameRoom) ==
                  kFrameHead + RULE_FRAME_MAX_TRACKED * sizeof(rule_object_s));
    // Checking the head first also keeps `size - kFrameHead` below from wrapping.
    if (bytes == nullptr || size < kFrameHead) return false;
    auto* out = reinterpret_cast<uint8_t*>(&room);
    std::memcpy(out, bytes, kFrameHead);
    const int32_t count = room.frame.objectCount;
    if (count < 0) return false;
    // For example, a count of 40 is read as 32, so 32 objects' bytes must follow the head, and any
    // stored beyond those are ignored.
    const size_t objects =
        sizeof(rule_object_s) * static_cast<size_t>(std::min(count, RULE_FRAME_MAX_TRACKED));
    if (objects > size - kFrameHead) return false;
    std::memcpy(out + kFrameHead, bytes + kFrameHead, objects);
    return true;
}

forensic_event_s ForensicSearcher::ToForensicEvent(const rule_event_s& event) {
    forensic_event_s hit;
    hit.time = event.time;
    // Types RULE_EVENT_LINE_A, RULE_EVENT_LINE_B and 5 share code 41 with sub-code 1; any other
    // unlisted type keeps the code and sub-code that forensic_event_s starts with.
    switch (event.eventType) {
        case RULE_EVENT_ENTERED:
            hit.code = 41;
            hit.subCode = 2;
            break;
        case RULE_EVENT_EXITED:
            hit.code = 41;
            hit.subCode = 4;
            break;
        case RULE_EVENT_LINE_A:
        case RULE_EVENT_LINE_B:
        case 5:
            hit.code = 41;
            hit.subCode = 1;
            break;
        case RULE_EVENT_MOTION:
            hit.code = 38;
            hit.subCode = 0;
            break;
        default:
            break;
    }
    return hit;
}

// Every event of a frame carries the frame's time, so one of each type is
// all a frame can tell.
void ForensicSearcher::KeepFirstOfEachType(const rule_event_s* events, int count,
                                           std::vector<forensic_event_s>& hits) {
    // There are eight slots: types 0 to 6 each have their own, and the last is shared, so for
    // events of types 9 and -1 only the first is kept.
    std::array<bool, kKnownTypes + 1> seen{};
    for (int i = 0; i < count; ++i) {
        const int32_t type = events[i].eventType;
        const size_t slot = type >= 0 && type < kKnownTypes ? static_cast<size_t>(type)
                                                            : static_cast<size_t>(kKnownTypes);
        if (seen[slot]) continue;
        seen[slot] = true;
        hits.push_back(ToForensicEvent(events[i]));
    }
}

}  // namespace orvale::recorder
