#include "converter/DataFileConverter.h"

#include <exception>
#include <string>
#include <vector>

#include "converter/FrameHeaders.h"
#include "converter/FrameWalker.h"
#include "converter/RecFile.h"
#include "converter/RecordedSeconds.h"

namespace orvale::converter {
namespace {

constexpr uint64_t kThrottleBytes = 0x100000;
constexpr uint8_t kKeyFrame = 1;

// An old frame kept aside while its second is weighed.
struct held_frame_s {
    old_frame_s frame;
    std::vector<uint8_t> payload;
};

class FramePusher {
  public:
    FramePusher(const push_target_s& target, pushed_frames_s& pushed)
        : target_(target), pushed_(pushed) {}

    // False ends the walk: the run was cancelled during a wait. A second the
    // channel holds already is weighed at its first key frame (its frames
    // before it are held until then): stored again only when what is stored
    // is that very key frame (an earlier run of these files), else left out
    // whole. A second that ends without a key frame cannot be the one stored.
    bool Push(const old_frame_s& frame) {
        if (target_.recorded == nullptr) return PushNow(frame);
        const uint32_t second = frame.record.seconds;
        if (weighing_ && second != weighed_) Settle(false);
        if (leftOut_ && second == weighed_) return true;
        if (!weighing_ && (!seen_ || second != weighed_)) {
            seen_ = true;
            weighed_ = second;
            leftOut_ = false;
            weighing_ = target_.recorded->Holds(second);
        }
        if (!weighing_) return PushNow(frame);
        if (frame.audio || (frame.record.frameType & 0x7) != kKeyFrame) {
            held_.push_back({frame, {frame.payload.begin(), frame.payload.end()}});
            return true;
        }
        if (!target_.recorded->StoredAs(second, frame.payload)) {
            Settle(false);
            return true;
        }
        return Settle(true) && PushNow(frame);
    }

    // Ends the walk's last second.
    void Finish() {
        if (weighing_) Settle(false);
    }

    bool Cancelled() const { return cancelled_; }

  private:
    // Pushes the held frames (`store`) or leaves the second out.
    bool Settle(bool store) {
        weighing_ = false;
        std::vector<held_frame_s> held;
        held.swap(held_);
        if (!store) {
            leftOut_ = true;
            target_.recorded->NoteKept(weighed_, true);
            pushed_.NoteRecorded(weighed_);
            return true;
        }
        for (held_frame_s& entry : held) {
            entry.frame.payload = entry.payload;
            if (!PushNow(entry.frame)) return false;
        }
        return true;
    }

    // False ends the walk: the run was cancelled during a wait. The second
    // under way is finished first, without waiting: a second stored again
    // replaces the earlier store of it, so a run cancelled half-way through
    // a second would leave that second with only part of its frames.
    bool PushNow(const old_frame_s& frame) {
        if (target_.recorded != nullptr) {
            const bool gap = target_.recorded->TakeGap();
            const bool newHour = target_.recorded->TakeNewHour(frame.record.seconds);
            if (gap || newHour) {
                target_.recorder.StopRecording();
                target_.recorder.StartRecording();
            }
        }
        const bool sameSecond = pushedAny_ && frame.record.seconds == second_;
        if (cancelled_ && !sameSecond) return false;
        if (frame.audio) {
            PushAudio(frame);
            return true;
        }
        if (!cancelled_ && !WaitForRecorder(target_)) {
            cancelled_ = true;
            if (!sameSecond) return false;
        }
        pushedAny_ = true;
        second_ = frame.record.seconds;
        Throttle(frame.record.dataSize);
        const recorder::video_frame_header_s header = VideoHeader(frame.record);
        const bool taken = target_.recorder.PushVideoFrame(header, frame.payload.data(),
                                                           frame.record.dataSize, frame.eventFlags);
        Count(taken, frame.record.dataSize);
        ++pushed_.videoFrames;
        return true;
    }

    void PushAudio(const old_frame_s& frame) {
        const recorder::audio_frame_header_s header = AudioHeader(frame.record);
        const bool taken =
            target_.recorder.PushAudioFrame(header, frame.payload.data(), frame.record.dataSize);
        Count(taken, frame.record.dataSize);
        ++pushed_.audioFrames;
    }

    void Throttle(uint32_t size) {
        fileBytes_ += size;
        if (fileBytes_ <= kThrottleBytes) return;
        fileBytes_ = 0;
        if (target_.delayTimeMs > 0) target_.sleep(std::chrono::milliseconds(target_.delayTimeMs));
    }

    void Count(bool taken, uint32_t size) {
        pushed_.bytes += size;
        if (!taken) ++pushed_.refusedFrames;
    }

    const push_target_s& target_;
    pushed_frames_s& pushed_;
    // The second last met while the channel's recordings are weighed.
    bool seen_ = false;
    uint32_t weighed_ = 0;
    bool weighing_ = false;  // its frames are held until its key frame
    bool leftOut_ = false;   // it is another recording's
    std::vector<held_frame_s> held_;
    uint64_t fileBytes_ = 0;
    bool cancelled_ = false;
    bool pushedAny_ = false;
    uint32_t second_ = 0;  // of the last video frame pushed
};

// A walk that lost part of the file, or found nothing in it, did not convert
// the file: deleting it would lose what the walk could not read.
std::string WalkFailure(const walk_result_s& walk) {
    if (!walk.segmentTableRead) return "segment table cannot be read";
    if (walk.cutShort) return "file ends before its last chunk";
    if (walk.frames == 0) return "no frame in the file";
    return {};
}

}  // namespace

bool ConvertDataFile(const std::filesystem::path& path, const push_target_s& target,
                     pushed_frames_s& pushed, file_failure_s& failure) {
    try {
        CRecFile file(path);
        CRecReader* reader = file.Reader();
        if (reader == nullptr || !reader->IsOpen()) {
            failure.why = RecFileStatusText(file.Status());
            return false;
        }
        FramePusher pusher(target, pushed);
        FrameWalker walker(*reader);
        const walk_result_s walk =
            walker.Walk([&pusher](const old_frame_s& frame) { return pusher.Push(frame); });
        if (!pusher.Cancelled()) pusher.Finish();
        if (pusher.Cancelled()) return false;
        failure.why = WalkFailure(walk);
        return failure.why.empty();
    } catch (const std::exception& error) {
        failure.why = std::string("read error: ") + error.what();
        return false;
    }
}

void WeighDataFile(const std::filesystem::path& path, RecordedSeconds& recorded) {
    try {
        CRecFile file(path);
        CRecReader* reader = file.Reader();
        if (reader == nullptr || !reader->IsOpen()) return;
        FrameWalker walker(*reader);
        walker.Walk([&recorded](const old_frame_s& frame) {
            const uint32_t second = frame.record.seconds;
            const bool key = !frame.audio && (frame.record.frameType & 0x7) == kKeyFrame;
            if (key && recorded.Holds(second) && !recorded.Weighed(second)) {
                if (!recorded.StoredAs(second, frame.payload)) recorded.NoteKept(second, false);
            }
            return true;
        });
    } catch (const std::exception&) {
        // What could not be weighed counts as another recording's.
    }
}

}  // namespace orvale::converter
