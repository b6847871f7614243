// Calls that change what the catalogue keeps, racing Finalize on another
// thread: each either runs wholly before Finalize, and the next start finds
// what it stored, or is refused, and the next start finds nothing of it. Its
// answer says which.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "recorder/api/MediaRecorder.h"
#include "tests/support/EngineOnFakeDrives.h"

namespace orvale::recorder {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRounds = 60;
#else
constexpr int kRounds = 200;
#endif

class FinalizeRaceTest : public test::EngineOnFakeDrives {
  protected:
    bool HasRow(std::string id) {
        media_channel_s row;
        return engine_->GetMediaChannel(id, row);
    }

    // `call` runs on one thread while Finalize runs on another, let go at
    // once; the call comes later by a step of the round, so that it meets
    // every stage of Finalize over the rounds. Then the engine starts again
    // from its files.
    template <class Call>
    auto RaceFinalize(int round, Call&& call) {
        std::latch go(2);
        decltype(call()) answer{};
        const auto lag = std::chrono::microseconds((round * 7) % 150);
        std::thread caller([&] {
            go.arrive_and_wait();
            const auto until = std::chrono::steady_clock::now() + lag;
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
            answer = call();
        });
        go.arrive_and_wait();
        engine_->Finalize(false);
        caller.join();
        engine_->Initialize();
        return answer;
    }

    std::string schedule_ = "1";
};

// A call on a channel, with what the next start finds of the channel's row
// before it and once it is done.
struct ChannelCall {
    const char* name;
    bool rowBefore;  // the channel's recorder is made before the race
    std::function<bool(MediaRecorder&, std::string&)> call;  // true: done
    bool rowWhenDone;
};

const ChannelCall kChannelCalls[] = {
    {"DeleteChannel", true,
     [](MediaRecorder& engine, std::string& id) { return engine.DeleteChannel(id, false); }, false},
    {"DeleteChannelWithItsData", true,
     [](MediaRecorder& engine, std::string& id) { return engine.DeleteChannel(id, true); }, false},
    {"CreateRecorder", false,
     [](MediaRecorder& engine, std::string& id) {
         std::string schedule = "1";
         return engine.CreateRecorder(id, schedule, 0, false) != nullptr;
     },
     true},
};

void PrintTo(const ChannelCall& call, std::ostream* out) {
    *out << call.name;
}

class FinalizeChannelRaceTest : public FinalizeRaceTest,
                                public ::testing::WithParamInterface<ChannelCall> {};

TEST_P(FinalizeChannelRaceTest, TheRowIsAsTheAnswerSays) {
    const ChannelCall& c = GetParam();
    int done = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string id = "cam" + std::to_string(round);
        if (c.rowBefore) {
            ASSERT_NE(engine_->CreateRecorder(id, schedule_, 0, false), nullptr);
        }
        const bool answer = RaceFinalize(round, [&] { return c.call(*engine_, id); });
        done += answer ? 1 : 0;
        ASSERT_EQ(HasRow(id), answer ? c.rowWhenDone : c.rowBefore)
            << c.name << ", round " << round << ": answered " << answer;
    }
    std::printf("%s: %d of %d rounds ran before Finalize\n", c.name, done, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Calls, FinalizeChannelRaceTest, ::testing::ValuesIn(kChannelCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinalizeRaceTest, ASettingReadBackAfterItsCallIsTheOneTheNextStartFinds) {
    for (int round = 0; round < kRounds; ++round) {
        const bool before = engine_->GetUseOverwrite();
        const bool readBack = RaceFinalize(round, [&] {
            engine_->SetUseOverwrite(!before);
            return engine_->GetUseOverwrite();
        });
        ASSERT_EQ(engine_->GetUseOverwrite(), readBack) << "round " << round;
    }
}

}  // namespace
}  // namespace orvale::recorder
