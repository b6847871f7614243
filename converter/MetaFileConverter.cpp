/*
 * Pushes each record of a text metadata file to the target's recorder as a metadata frame,
 * counting frames, bytes and refusals in `pushed`. Records of seconds left to another recording
 * are counted but skipped. It fails when the file cannot be opened, ends early, or holds records
 * yet yields none.
 */
#include "converter/MetaFileConverter.h"

#include "converter/FrameHeaders.h"
#include "converter/NmtReader.h"
#include "converter/RecordedSeconds.h"

namespace orvale::converter {

bool ConvertTextFile(const std::filesystem::path& path, const push_target_s& target,
                     pushed_frames_s& pushed, file_failure_s& failure) {
    NmtReader reader(path);
    if (!reader.IsOpen()) {
        failure.why = kNmtCannotOpen;
        return false;
    }
    uint64_t records = 0;
    uint32_t lastKept = 0;  // the last second whose metadata was left out
    recorder::IRecorder& recorder = target.recorder;
    nmt_record_s record;
    while (reader.Next(record)) {
        // The metadata of a second another recording holds is that one's.
        if (target.recorded != nullptr && !target.recorded->MetadataFree(record.seconds)) {
            // Notes each run of one second's records once: seconds 10, 10, 11 note two seconds.
            // The zero test lets a first kept second 0 count.
            if (pushed.recordedSeconds == 0 || record.seconds != lastKept) {
                pushed.NoteRecorded(record.seconds);
            }
            lastKept = record.seconds;
            ++records;
            continue;
        }
        // A cancel returns false with `failure` left empty.
        if (!WaitForRecorder(target)) return false;
        const recorder::meta_frame_header_s header =
            MetaHeader(record.seconds, record.milliseconds);
        const auto size = static_cast<uint32_t>(record.payload.size());
        if (!recorder.PushMetaFrame(header, record.payload.data(), size)) ++pushed.refusedFrames;
        ++pushed.metaFrames;
        ++records;
        pushed.bytes += size;
    }
    if (reader.CutShort()) {
        failure.why = "file ends before its last record";
    } else if (records == 0 && reader.HoldsRecords()) {
        failure.why = "no record in the file";
    }
    return failure.why.empty();
}

}  // namespace orvale::converter
