// A recorder started the way most engine tests start one: on schedule "1",
// recording at every hour of the week, with frame times, its statuses
// heard. A step the engine refuses fails the test fatally; the caller
// checks HasFatalFailure().
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "recorder/api/MediaRecorder.h"
#include "tests/recording/RecorderFrames.h"

namespace orvale::test {

inline void StartHeardRecorder(recorder::MediaRecorder& engine, std::string id,
                               HeardStatuses& heard, recorder::IRecorder*& recorder) {
    std::string schedule = "1";
    recorder = engine.CreateRecorder(id, schedule, 0, false);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(engine.SetSchedule(schedule, FullSchedule(), {}));
    recorder->SetUseFrameTime(true);
    heard.Listen(*recorder);
    ASSERT_TRUE(recorder->StartRecording());
}

}  // namespace orvale::test
