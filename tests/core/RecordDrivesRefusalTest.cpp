// SetRecordDrives given a text that names a drive the engine does not know,
// through MediaRecorder while the channel records on D: refused, nothing of
// the channel changes, and the recording goes on on D without a lost second.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "tests/core/PlaybackEngineFixture.h"
#include "tests/support/WaitFor.h"

namespace orvale::recorder {
namespace {

using test::kMainProfileType;
using test::kPlayStart;

// One refused text: the name its test instance is given and the text handed to SetRecordDrives.
struct Refused {
    const char* name;
    std::string drives;
};

// Every entry must be refused as a whole. "KnownAndUnknown" pairs the channel's own letter with an
// unknown one, so keeping just D would fail; "SmallLetter" is D in lower case.
const Refused kRefused[] = {
    {"UnknownLetter", "Q"},
    {"Empty", ""},
    {"Path", "../../etc"},
    {"TenThousandLetters", std::string(10'000, 'A')},
    {"Nul", std::string(1, '\0')},
    {"SmallLetter", "d"},
    {"KnownAndUnknown", "DQ"},
};

class RecordDrivesRefusalTest : public test::PlaybackEngineFixture,
                                public ::testing::WithParamInterface<Refused> {};

TEST_P(RecordDrivesRefusalTest, IsRefusedAndTheRecordingGoesOnOnD) {
    std::string cam = "cam1";
    std::string schedule = "1";
    IRecorder* recorder = engine_->CreateRecorder(cam, schedule, 0, false);
    ASSERT_NE(recorder, nullptr);
    engine_->SetSchedule(schedule, test::FullSchedule(), {});
    test::HeardStatuses heard;
    heard.Listen(*recorder);
    recorder->SetUseFrameTime(true);
    ASSERT_TRUE(recorder->StartRecording());
    constexpr int64_t kS = kPlayStart;
    // Seconds kS to kS+9 are stored before the refusal and kS+10 to kS+19 after it, so the
    // recording spans the call.
    for (int64_t t = kS; t < kS + 10; ++t) test::PushSecond(*recorder, t);

    // The refusal alone is not enough: the channel's drive text must still read "D" afterwards.
    EXPECT_FALSE(engine_->SetRecordDrives(cam, GetParam().drives));
    media_channel_s channel;
    ASSERT_TRUE(engine_->GetMediaChannel(cam, channel));
    EXPECT_EQ(channel.disk, "D");

    // The second half picks up at kS+10, so a second lost around the refusal would leave fewer
    // than 20 key frames below.
    for (int64_t t = kS + 10; t < kS + 20; ++t) test::PushSecond(*recorder, t);
    recorder->StopRecording();
    // Either status would show that the refusal disturbed the drive being written.
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_NO_WRITABLE_DRIVE));
    EXPECT_FALSE(heard.Heard(RECORDER_STATUS_WRITE_FAILED));

    // Every second of both halves is stored and exports.
    auto keys = std::make_shared<std::atomic<int>>(0);
    // The promises sit in shared pointers so that the callback copies the engine keeps all reach
    // the same promise.
    auto final = std::make_shared<std::promise<int>>();
    auto answer = std::make_shared<std::promise<unsigned>>();
    auto answered = answer->get_future();
    auto ended = final->get_future();
    engine_->OpenMedia(
        1, kS, kS + 19, 1, 1, cam, false, true, kMainProfileType, "",
        [keys, final](playback_media_header_s* header, long size, unsigned char*) {
            // Each video record with bytes and a key-frame flag counts once; with one key frame
            // per pushed second, kS to kS+19 gives 20.
            if (header->kind == 1 && size > 0 && header->video.keyFrame != 0) ++*keys;
            // An empty video header with backup set marks the end of the export; its endMarker is
            // expected to be 3.
            if (header->kind == 1 && size == 0 && header->backup != 0) {
                final->set_value(header->video.endMarker);
            }
            return 0L;
        },
        [answer](unsigned, unsigned result) { answer->set_value(result); });
    EXPECT_EQ(test::Await(answered), MEDIA_ERROR_NONE);
    EXPECT_EQ(test::Await(ended), 3);
    EXPECT_EQ(keys->load(), 20);
    engine_->DeletePlaybackMedia(1);
}

// Each instance is named after its entry, so a failure does not print 10,000 letters or a NUL in
// the test name.
INSTANTIATE_TEST_SUITE_P(Texts, RecordDrivesRefusalTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvale::recorder
