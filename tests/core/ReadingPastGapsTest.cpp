// Recordings read past what is not there: reverse play over long GOPs (a key
// frame every few seconds, also on a camera clock hours off with frame times
// off), a reverse start inside the lost tail of a cut data file, and exports
// whose range loses an hour or a data file while they run: every key frame
// of a reverse range comes, and an export goes on with what it can read and
// names each second it left out.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/core/RecordedChannelFixture.h"

namespace orvale::recorder {
namespace {

struct GopCase {
    const char* name;
    Shape shape;
};

class ReverseOverLongGopsTest : public RecordedChannelFixture,
                                public ::testing::WithParamInterface<GopCase> {};

// Reverse at -8 shows each key frame of the range once, newest first.
TEST_P(ReverseOverLongGopsTest, ReverseAtMinus8DeliversEveryKeyFrameOfItsRange) {
    const Shape shape = GetParam().shape;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    RecordThroughEngine(0, kSeconds - 1, shape);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    ReadWithoutEngine();
    Heard heard;
    heard.checkTime = shape.frameTimes;
    // Without frame times the seconds follow the recorder's clock: from the
    // start of the recording on, as many as the camera's.
    const int64_t first = shape.frameTimes ? kS : before;
    const int64_t last = shape.frameTimes ? kS + kSeconds - 1 : after + kSeconds + 5;
    PlayAt(heard, last, first, -8);
    EXPECT_EQ(heard.Wrong(), 0) << "frames with other bytes or another second";
    std::vector<int> expected;
    for (int s = kSeconds - 1; s >= 0; --s) {
        if (s % shape.gop == 0) expected.push_back(s);
    }
    EXPECT_EQ(heard.Order(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gops, ReverseOverLongGopsTest,
    ::testing::Values(GopCase{"Gop4s", {4, true, 0}}, GopCase{"Gop10s", {10, true, 0}},
                      GopCase{"Gop4sCameraTwoHoursOffWithoutFrameTimes", {4, false, -7200}},
                      GopCase{"Gop10sCameraTwoHoursOffWithoutFrameTimes", {10, false, -7200}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvale::recorder
