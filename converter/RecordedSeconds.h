// What a folder's channel already holds, second by second, and whether an
// old second may be stored over it. A conversion stores a second only where
// the channel holds none, or where what it holds is this very second stored
// by an earlier run of the same old files (its key frame byte for byte):
// a live recording, or another old recording, of a second stays as it is,
// and the old second is not converted. So is an old second that falls
// between the first and the last second of another recording's data file:
// a data file plays on in its own order, so a second stored beside it in
// another file would not play in its place.
//
// The hours are read from the engine once each, when the first second of
// the hour is asked about, so the folder's own writes never count against
// it. An hour that cannot be read (another process holds it) counts as
// holding nothing: the engine refuses such an hour's writes anyway. It also
// tells where the folder's recorder is to end its data file: where seconds
// were left out, and where the old seconds reach a new hour. Used by the
// converting thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "recorder/api/MediaTypes.h"

namespace orvale::converter {

class ConversionEngine;

class RecordedSeconds {
  public:
    // Weighs (StoredAs, NoteKept) the held seconds of the old data files.
    using WeighAll = std::function<void(RecordedSeconds&)>;

    RecordedSeconds(ConversionEngine& engine, std::string channel, WeighAll weighAll)
        : engine_(engine), channel_(std::move(channel)), weighAll_(std::move(weighAll)) {}

    // Whether the channel holds `second`, or a data file of it spans the
    // second (as read before the folder wrote).
    bool Holds(uint32_t second);
    // For a held second: whether what is stored is `keyFrame`, the second's
    // first key frame. Remembered for the metadata of the second.
    bool StoredAs(uint32_t second, std::span<const uint8_t> keyFrame);
    // A held second whose old key frame is missing or differs; `leftOut`
    // when the recorder was about to get it.
    void NoteKept(uint32_t second, bool leftOut) {
        kept_.insert(second);
        gap_ = gap_ || leftOut;
    }
    // Whether seconds were left out since the last call. The recorder's data
    // file is to end there: a file runs on in time order, so one spanning
    // another recording's seconds would play its own later seconds first.
    bool TakeGap() { return std::exchange(gap_, false); }
    // Whether `second`, about to be pushed, is of a later hour than the last
    // one pushed: the recorder lets the earlier hour go (its writer closed,
    // its hour no longer marked in use) when its data file ends there.
    bool TakeNewHour(uint32_t second) {
        const uint32_t hour = second / 3600;
        const bool later = pushedHour_ != 0 && hour > pushedHour_;
        if (pushedHour_ == 0 || later) pushedHour_ = hour;
        return later;
    }
    bool Weighed(uint32_t second) const { return own_.count(second) + kept_.count(second) > 0; }
    // Whether the metadata of `second` may be stored: its video was not
    // left to another recording. A held second not weighed yet has the old
    // data files weighed (once); one they hold no video of (converted and
    // deleted by an earlier run) counts as that run's.
    bool MetadataFree(uint32_t second);

  private:
    const recorder::recorded_second_s* Find(uint32_t second);
    bool Spanned(uint32_t second) const;

    ConversionEngine& engine_;
    const std::string channel_;
    WeighAll weighAll_;  // emptied once called
    std::set<int64_t> hoursRead_;
    std::unordered_map<int64_t, recorder::recorded_second_s> seconds_;
    std::map<std::string, std::pair<int64_t, int64_t>> spans_;  // per data file: first, last
    std::set<uint32_t> own_;   // held seconds found stored by an earlier run
    std::set<uint32_t> kept_;  // held seconds left as they are
    bool gap_ = false;
    uint32_t pushedHour_ = 0;  // of the last second pushed; 0 before any
};

}  // namespace orvale::converter
