/*
 * Decides, for each second of one profile, whether it may be recorded and which timeline bits it
 * carries. A weekly schedule table gives six slot bytes per local minute, with a holiday row
 * chosen through IsHoliday, and IsRecordingTime reads them. Open manual or user-defined events
 * keep a second recordable even outside the schedule. StartEvent and StopEvent keep openEvents_, a
 * map from a packed type and value key to the seconds still to mark. CollectSecondEvents turns
 * that map into each new second's bits and counts the timed entries down.
 */
#include "recorder/recording/RecordDecisions.h"

#include <sstream>

#include "common/Log.h"
#include "platform/Time.h"

namespace orvale::recorder {
namespace {

// Puts the record type in the high 32 bits and its value in the low 32, so each type and value
// pair is its own map key. For example, Key(RECORD_IV, 3) is 0x0000002000000003.
// CollectSecondEvents splits the key back with a shift and a truncation.
constexpr uint64_t Key(uint32_t type, uint32_t value) {
    return (static_cast<uint64_t>(type) << 32) | value;
}

// Manual and user-defined events are always stored with value 0, so these fixed keys find them
// whatever value the caller passed.
constexpr uint64_t kManualKey = Key(RECORD_MANUAL, 0);
constexpr uint64_t kUserDefinedKey = Key(RECORD_USERDEFINED, 0);

// Types that name no event of their own (continuous is the schedule's).
bool IsRefusedType(uint32_t type) {
    switch (type) {
        case 0:
        case 16:
        case 64:
        case 256:
        case 512:
        case 1024:
        case 4096:
            return true;
        default:
            return false;
    }
}

// These types need their own schedule slot to be on. StopEvent uses the same list to know which
// keys carry a value and a post-record time.
bool IsSlotGatedType(uint32_t type) {
    switch (type) {
        case RECORD_ALARM:
        case RECORD_MOTION:
        case RECORD_IV:
        case RECORD_AUDIODETECT:
        case RECORD_DEFOCUSED:
        case RECORD_FOGDETECTION:
        case RECORD_AUDIOANALYTICS:
            return true;
        default:
            return false;
    }
}

void LogUnsupported(uint32_t type) {
    OLOG(common::kLogError) << "Not Supported Record Type. type = " << type;
}

// Day of the week (0 Sunday) of 1 January of `year`, proleptic Gregorian.
int Jan1Weekday(int64_t year) {
    const int64_t y = year - 1;
    // With y = 0 for year 1, the sum is 1, a Monday. Each remainder term adds the weekday shift of
    // the years before, with the century and 400-year rules folded in.
    return static_cast<int>((1 + 5 * (y % 4) + 4 * (y % 100) + 6 * (y % 400)) % 7);
}

int IsoWeeksInYear(int64_t year) {
    const int jan1 = Jan1Weekday(year);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // An ISO year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year.
    return (jan1 == 4 || (leap && jan1 == 3)) ? 53 : 52;
}

}  // namespace

std::string event_duration_s::ToString() const {
    // One name per event slot, in slot order. The loop reads kSlotContinuous entries, so this list
    // must keep that many.
    static constexpr const char* kNames[] = {"Motion\t", "Alarm\t", "VLoss\t", "VA\t\t", "AUDIO\t"};
    std::ostringstream out;
    out << "- Duration of Event Record - \n";
    for (int slot = 0; slot < kSlotContinuous; ++slot) {
        out << kNames[slot] << ": Pre = " << slots[slot].preRecTime
            << ", Post = " << slots[slot].postRecTime << "\n";
    }
    return out.str();
}

int IsoWeekNumber(const std::tm& date) {
    const int64_t year = int64_t{date.tm_year} + 1900;
    const int isoWeekday = date.tm_wday == 0 ? 7 : date.tm_wday;  // Monday 1 .. Sunday 7
    // This is the week of the Thursday of the date's week. Example: tm_yday 0 on a Sunday gives (0
    // + 1 - 7 + 10) / 7 = 0, so the date belongs to the previous year's last week. tm_yday 0 on a
    // Thursday gives (1 - 4 + 10) / 7 = 1.
    const int week = (date.tm_yday + 1 - isoWeekday + 10) / 7;
    if (week < 1) return IsoWeeksInYear(year - 1);
    // A late-December date whose count passes this year's weeks is week 1 of the next year.
    if (week > IsoWeeksInYear(year)) return 1;
    return week;
}

void MarkSecond(second_frame_info_s& second, const timeline_flags_s& flags) {
    if ((second.eventBits & RECORD_CONTINUOUS) != 0) return;
    second.eventBits |= flags.eventBits;
    second.analyticsBits |= flags.analyticsBits;
    second.audioBits |= flags.audioBits;
}

void AddEventToRecentSeconds(uint32_t preSeconds, const timeline_flags_s& flags,
                             std::span<second_frame_info_s* const> queuedOldestFirst,
                             second_frame_info_s* current) {
    uint32_t left = preSeconds;
    // Walks from the newest queued second backwards. Every visited entry uses up one of
    // preSeconds, even a null one. With preSeconds 3 and five queued seconds, only the last three
    // are marked.
    for (auto it = queuedOldestFirst.rbegin(); it != queuedOldestFirst.rend() && left > 0; ++it) {
        if (*it != nullptr) MarkSecond(**it, flags);
        --left;
    }
    // The current second is marked on top of the preSeconds count, even when preSeconds is 0.
    if (current != nullptr) MarkSecond(*current, flags);
}

namespace {

// The schedule of a decision set that was given none: every slot off.
const std::shared_ptr<const media_schedule_s>& NoSchedule() {
    // Built once and shared. SetSchedule replaces the pointer instead of writing into this object.
    static const auto none = std::make_shared<const media_schedule_s>();
    return none;
}

}  // namespace

// schedule_ starts on the shared empty schedule, so SlotBytes can dereference it with no null
// check.
RecordDecisions::RecordDecisions() : schedule_(NoSchedule()) {}

void RecordDecisions::ForgetSchedule() {
    schedule_ = NoSchedule();
    holidays_.clear();
    holidays_.shrink_to_fit();
}

int32_t RecordDecisions::GetScheduleSlot(uint32_t type) {
    // Any type not listed falls to the motion slot, motion included. Callers first check the type
    // with IsSlotGatedType.
    switch (type) {
        case RECORD_VIDEOLOSS:
            return kSlotVideoLoss;
        case RECORD_ALARM:
            return kSlotAlarm;
        case RECORD_CONTINUOUS:
            return kSlotContinuous;
        case RECORD_IV:
        case RECORD_DEFOCUSED:
        case RECORD_FOGDETECTION:
            return kSlotAnalytics;
        case RECORD_AUDIODETECT:
        case RECORD_AUDIOANALYTICS:
            return kSlotAudio;
        default:
            return kSlotMotion;
    }
}

bool RecordDecisions::IsHoliday(const std::tm& localDate) const {
    const int year = localDate.tm_year + 1900;
    const int month = localDate.tm_mon + 1;
    for (const media_holiday_s& holiday : holidays_) {
        // Kind 0 is a fixed calendar date. Any other kind matches a month, an ISO week number and
        // a weekday (0 Sunday). The first matching entry wins.
        if (holiday.kind == 0) {
            if (holiday.year == year && holiday.month == month &&
                holiday.day == localDate.tm_mday) {
                OLOG(common::kLogTrace) << "Today is holiday. Year =" << year
                                        << ", Month = " << month << ", Day = " << localDate.tm_mday;
                return true;
            }
        } else if (holiday.weekMonth == month && holiday.week == IsoWeekNumber(localDate) &&
                   holiday.dayOfWeek == localDate.tm_wday) {
            OLOG(common::kLogTrace)
                << "Today is holiday. Month =" << month << ", Week = " << holiday.week
                << ", DayOfWeek = " << holiday.dayOfWeek;
            return true;
        }
    }
    return false;
}

const uint8_t* RecordDecisions::SlotBytes(int64_t second) const {
    const std::tm local = platform::LocalTime(second);
    // Row 7 is the holiday row, used only when the schedule turns holidays on. Otherwise the row
    // is tm_wday, 0 Sunday to 6 Saturday.
    const int row = (schedule_->useHoliday && IsHoliday(local)) ? 7 : local.tm_wday;
    const int minute = local.tm_hour * 60 + local.tm_min;
    // Each row holds kScheduleMinutes minutes of kScheduleSlots bytes. Example: Monday at 01:30
    // reads from (1 * kScheduleMinutes + 90) * kScheduleSlots.
    const size_t offset = (static_cast<size_t>(row) * kScheduleMinutes + minute) * kScheduleSlots;
    return schedule_->table + offset;
}

bool RecordDecisions::IsRecordingTime(int64_t second, uint8_t slots[kSlotCount]) const {
    const uint8_t* bytes = SlotBytes(second);
    bool eventAllowed = false;
    // The five event slots always count; the continuous slot counts only while continuous
    // recording is in use.
    for (int slot = 0; slot < kSlotContinuous; ++slot) eventAllowed |= bytes[slot] != 0;
    const bool continuousAllowed = useContinuous_ && bytes[kSlotContinuous] != 0;
    if (eventAllowed || continuousAllowed) {
        // slots is written only when the schedule allows the second. On the fallback below it
        // keeps the caller's zeros.
        for (int slot = 0; slot < kSlotContinuous; ++slot) slots[slot] = bytes[slot];
        slots[kSlotContinuous] = useContinuous_ ? bytes[kSlotContinuous] : 0;
        return true;
    }
    // Outside the schedule, an open manual or user-defined event still allows the second, with
    // every slot zero. An open ARB event does not.
    return HasOpenKey(kManualKey) || HasOpenKey(kUserDefinedKey);
}

bool RecordDecisions::IsContinuousSecond(int64_t second) const {
    uint8_t slots[kSlotCount] = {};
    return IsRecordingTime(second, slots) && slots[kSlotContinuous] != 0;
}

bool RecordDecisions::IsScheduledContinuous(int64_t second) const {
    return SlotBytes(second)[kSlotContinuous] != 0;
}

RecordDecisions::EventStart RecordDecisions::StartEvent(uint32_t type, uint32_t value,
                                                        bool momentary, int64_t currentSecond) {
    EventStart result;
    if (IsRefusedType(type)) {
        LogUnsupported(type);
        return result;
    }
    uint64_t key = Key(type, 0);
    uint64_t seconds = 0;
    // Manual and ARB stay open until StopEvent. User-defined stays open for `value` seconds; a
    // value of 0 is accepted but stores nothing.
    if (type == RECORD_MANUAL || type == RECORD_ARB) {
        seconds = kUntilEnded;
    } else if (type == RECORD_USERDEFINED) {
        seconds = value;
    } else {
        uint8_t slots[kSlotCount] = {};
        if (!IsRecordingTime(currentSecond, slots)) {
            OLOG(common::kLogTrace) << "Dosen't be in a recording time";
            return result;
        }
        // Video loss is accepted and marked for pre-record, but it is never stored as an open
        // event.
        if (type == RECORD_VIDEOLOSS) {
            if (slots[kSlotVideoLoss] == 0) {
                OLOG(common::kLogTrace) << "Dosen't be in a recording time of videoloss";
                return result;
            }
            result.accepted = true;
            result.markRecent = true;
            result.preSeconds = durations_.slots[kSlotVideoLoss].preRecTime;
            result.flags.eventBits = RECORD_VIDEOLOSS;
            return result;
        }
        if (!IsSlotGatedType(type)) {
            LogUnsupported(type);
            return result;
        }
        const int32_t slot = GetScheduleSlot(type);
        if (slots[slot] == 0) {
            OLOG(common::kLogTrace) << "Dosen't be in a recording time of recordtype =" << type;
            return result;
        }
        result.markRecent = true;
        result.preSeconds = durations_.slots[slot].preRecTime;
        result.flags.eventBits = type;
        if (type == RECORD_IV) result.flags.analyticsBits = value;
        if (type == RECORD_AUDIOANALYTICS) result.flags.audioBits = value;
        key = Key(type, value);
        const uint32_t post = durations_.slots[slot].postRecTime;
        // Example with a post-record time of 10 s: a momentary event stays open 10 s, and a
        // lasting one stays open until StopEvent sets it to 10 s. With a post-record time of 0,
        // neither kind is stored; only its pre-record marks remain.
        seconds = momentary ? post : (post != 0 ? kUntilEnded : 0);
    }
    // Starting an open key again overwrites its count, so a repeated start refreshes the count
    // rather than adding to it.
    if (seconds != 0) openEvents_[key] = seconds;
    result.accepted = true;
    return result;
}

uint8_t RecordDecisions::StopEvent(uint32_t type, uint32_t value) {
    uint64_t key = 0;
    uint64_t post = 0;
    // Video loss keeps no open event, so stopping it only reports success.
    if (type == RECORD_VIDEOLOSS) return 1;
    if (IsSlotGatedType(type)) {
        key = Key(type, value);
        post = durations_.slots[GetScheduleSlot(type)].postRecTime;
    } else if (type == RECORD_MANUAL || type == RECORD_ARB || type == RECORD_USERDEFINED) {
        key = Key(type, 0);
    } else {
        LogUnsupported(type);
        return 0;
    }
    const auto found = openEvents_.find(key);
    if (found != openEvents_.end()) {
        // A slot-gated event with a post-record time switches from until-ended to that many
        // seconds, which CollectSecondEvents counts down. Any other event is removed at once. A
        // stop for a key that is not open still returns 1.
        if (post != 0) {
            found->second = post;
        } else {
            openEvents_.erase(found);
        }
    }
    return 1;
}

void RecordDecisions::CollectSecondEvents(const uint8_t slots[kSlotCount],
                                          timeline_flags_s& flags) {
    if (slots[kSlotContinuous] != 0) flags.eventBits |= RECORD_CONTINUOUS;
    bool anySlot = false;
    // anySlot includes the continuous slot, unlike the event check in IsRecordingTime.
    for (int slot = 0; slot < kSlotCount; ++slot) anySlot |= slots[slot] != 0;

    for (auto it = openEvents_.begin(); it != openEvents_.end();) {
        const auto type = static_cast<uint32_t>(it->first >> 32);
        const auto value = static_cast<uint32_t>(it->first);
        uint64_t& left = it->second;
        const auto countDown = [&left] {
            if (left != kUntilEnded) --left;
        };
        // Manual never counts down; it leaves only through StopEvent or ResetEvents. User-defined
        // counts down each second, and ARB does not count down.
        if (type == RECORD_MANUAL) {
            flags.eventBits |= RECORD_MANUAL;
        } else if (type == RECORD_USERDEFINED) {
            flags.eventBits |= RECORD_USERDEFINED;
            countDown();
        } else if (type == RECORD_ARB) {
            // ARB names the whole second: bits of smaller keys are dropped.
            if (anySlot) flags.eventBits = RECORD_ARB;
        } else if (IsSlotGatedType(type)) {
            if (slots[GetScheduleSlot(type)] != 0) {
                flags.eventBits |= type;
                if (type == RECORD_IV) flags.analyticsBits |= value;
                if (type == RECORD_AUDIOANALYTICS) flags.audioBits |= value;
                countDown();
            } else {
                // An event whose slot is off this minute is dropped at once, so it does not carry
                // into a later scheduled minute.
                left = 0;
            }
        }
        // countDown runs after the second is marked. An entry with 1 second left marks this second
        // and is then erased.
        it = left == 0 ? openEvents_.erase(it) : std::next(it);
    }
}

bool RecordDecisions::ResetEvents() {
    const bool manual = HasOpenKey(kManualKey);
    openEvents_.clear();
    // Only the manual entry survives, as until-ended. Every timed, user-defined or ARB event is
    // dropped.
    if (manual) openEvents_[kManualKey] = kUntilEnded;
    return manual;
}

}  // namespace orvale::recorder
