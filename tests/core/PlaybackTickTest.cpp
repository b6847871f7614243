// The playback timer's tick as the one thread that drives every medium: a
// medium that another thread holds is passed over, never waited for, so the
// other media play on meanwhile.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "recorder/core/HandedOut.h"
#include "recorder/playback/PlaybackMediaImpl.h"
#include "tests/core/PlaybackEngineFixture.h"

namespace orvale::recorder {

// Holds `mutex` (exclusively) on a thread of its own for as long as it
// lives, as a slow caller would: one opening or controlling a medium on a
// slow disk, a drive change or an overwrite of the oldest hours holding a
// channel. `taking`, when given, is set just before the thread asks.
template <class Mutex>
class LockHeld {
  public:
    explicit LockHeld(Mutex& mutex, std::atomic<bool>* taking = nullptr)
        : thread_([this, &mutex, taking] {
              if (taking != nullptr) *taking = true;
              const auto asked = std::chrono::steady_clock::now();
              const std::lock_guard lock(mutex);
              waited_ = std::chrono::steady_clock::now() - asked;
              inside_.set_value();
              released_.wait_for(std::chrono::seconds(10));
          }) {}
    ~LockHeld() {
        release_.set_value();
        thread_.join();
    }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

    // True once the thread holds the lock (waits up to 10 s for it).
    bool Held() { return entered_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
    // How long the thread waited for the lock (once Held).
    std::chrono::steady_clock::duration Waited() const { return waited_; }

  private:
    std::chrono::steady_clock::duration waited_{};
    std::promise<void> inside_;
    std::future<void> entered_ = inside_.get_future();
    std::promise<void> release_;
    std::future<void> released_ = release_.get_future();
    std::thread thread_;
};

// The locks and the pool the tests look at, reached as their classes'
// friends.
class PlaybackMediaInternals {
  public:
    static MediumLock& MutexOf(PlaybackMediaImpl& medium) { return medium.mutex_; }
    static std::shared_ptr<Channel> ChannelOf(const PlaybackMediaImpl& medium) {
        return medium.channel_;
    }
    static std::shared_ptr<BufferPool> PoolOf(const PlaybackMediaImpl& medium) {
        return medium.bufferPool_;
    }
};

class ChannelLockHolder {
  public:
    static ContainerMutex& MutexOf(Channel& channel) { return channel.mutex_; }
};

namespace {

using test::kPlayStart;

constexpr int64_t kS = kPlayStart;
constexpr int64_t kLast = kS + 29;

// The medium behind the engine's shell; the container keeps it while it is
// registered.
PlaybackMediaImpl* MediumOf(PlaybackMedia* handedOut) {
    auto* shell = dynamic_cast<MediumShell*>(handedOut);
    return shell != nullptr ? shell->Target().get() : nullptr;
}

class PlaybackTickTest : public test::PlaybackEngineFixture {
  protected:
    void SetUp() override {
        PlaybackEngineFixture::SetUp();
        Record("cam1", {{kS, kLast}});
    }

    // Media 1 and 2 playing the recording (2 calling `hook` too); medium 2
    // behind its shell, or null when they did not start.
    PlaybackMediaImpl* OpenTwo(test::Sink::Hook hook = {}) {
        if (Open(1, "cam1", kS, kLast) != MEDIA_ERROR_NONE ||
            Open(2, "cam1", kS, kLast, "", false, false, std::move(hook)) != MEDIA_ERROR_NONE ||
            !sink_.WaitFor([&] { return sink_.SawVideo(1, kS) && sink_.SawVideo(2, kS); })) {
            return nullptr;
        }
        return MediumOf(engine_->GetPlaybackMedia(2));
    }

    // Whether medium 1 plays five more frames within 2 s while another
    // thread holds `held`'s lock (`taking`: as LockHeld's; `waited`, when
    // given, is how long that thread waited for the lock).
    bool OnePlaysWhileHeld(PlaybackMediaImpl& held, std::atomic<bool>* taking = nullptr,
                           std::chrono::steady_clock::duration* waited = nullptr) {
        LockHeld holder(PlaybackMediaInternals::MutexOf(held), taking);
        if (!holder.Held()) {
            ADD_FAILURE() << "the holder never got the lock";
            return false;
        }
        if (waited != nullptr) *waited = holder.Waited();
        const size_t before = sink_.Videos(1).size();
        return sink_.WaitFor([&] { return sink_.Videos(1).size() >= before + 5; },
                             std::chrono::seconds(2));
    }
};

// A medium held by another thread for as long as two seconds does not stop
// the others.
TEST_F(PlaybackTickTest, AMediumHeldByAnotherThreadHoldsNoOtherUp) {
    PlaybackMediaImpl* held = OpenTwo();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(OnePlaysWhileHeld(*held)) << "medium 1 waited for medium 2's holder";
}

// The same, with the lock asked for while the timer has it let go for one
// of that medium's callbacks: the caller waits for the callback's end, and
// the timer, back from it, is not held on its way. A caller waits only so
// long for a lent lock: a callback that outlasts that (a loaded machine can
// stretch its short sleep past it) lets the caller in, so such a try proves
// nothing and is made again with another callback.
TEST_F(PlaybackTickTest, AMediumTakenDuringItsCallbackHoldsNoOtherUp) {
    constexpr int kTries = 5;
    std::array<std::promise<void>, kTries> inCallback;
    std::atomic<int> tryNumber{0};
    std::atomic<bool> catchOne{false};
    std::atomic<bool> taking{false};
    const auto hook = [&](const test::Heard& heard) {
        if (heard.mediaId != 2 || heard.kind != 1 || !catchOne.exchange(false)) return;
        inCallback[tryNumber].set_value();
        for (int i = 0; i < 1000 && !taking; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // However the test ends, medium 2's callbacks end before the hook's
    // state goes.
    struct Deleted {
        recorder::MediaRecorder& engine;
        ~Deleted() { engine.DeletePlaybackMedia(2); }
    } deleted{*engine_};
    PlaybackMediaImpl* held = OpenTwo(hook);
    ASSERT_NE(held, nullptr);

    for (int i = 0; i < kTries; ++i) {
        tryNumber = i;
        taking = false;
        catchOne = true;
        ASSERT_EQ(inCallback[i].get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        std::chrono::steady_clock::duration waited{};
        const bool played = OnePlaysWhileHeld(*held, &taking, &waited);
        if (played) return;
        if (waited < MediumLock::kLenderPatience) {
            ADD_FAILURE() << "the timer waited, back from medium 2's callback, for its holder";
            return;
        }
    }
    ADD_FAILURE() << "every callback outlasted a caller's patience";
}

// An open finds its hour and reads its index while its channel is held (as
// a drive change or an overwrite holds it): that happens off the timer
// thread, so the media already playing go on, and the open is answered once
// the channel is let go. The medium playing has its whole recording read and
// looks for a next hour every second meanwhile: the timer does not wait for
// the channel for that either.
TEST_F(PlaybackTickTest, AnOpenWaitingForItsChannelHoldsNoOtherUp) {
    ASSERT_EQ(Open(1, "cam1", kS, kLast), MEDIA_ERROR_NONE);
    ASSERT_TRUE(sink_.WaitFor([&] { return sink_.SawVideo(1, kS); }));
    auto* playing = MediumOf(engine_->GetPlaybackMedia(1));
    ASSERT_NE(playing, nullptr);
    const std::shared_ptr<Channel> channel = PlaybackMediaInternals::ChannelOf(*playing);

    bool played = false;
    {
        LockHeld holder(ChannelLockHolder::MutexOf(*channel));
        ASSERT_TRUE(holder.Held());
        ASSERT_EQ(Open(2, "cam1", kS + 10, kLast), MEDIA_ERROR_NONE);
        const size_t before = sink_.Videos(1).size();
        played = sink_.WaitFor([&] { return sink_.Videos(1).size() >= before + 40; },
                               std::chrono::seconds(4));
        EXPECT_LT(sink_.Opens().size(), 2u) << "answered before its index was read";
    }
    EXPECT_TRUE(played) << "medium 1 waited for medium 2's open";
    ASSERT_TRUE(sink_.WaitFor([&] { return sink_.SawVideo(2, kS + 10); }));
    ASSERT_EQ(sink_.Opens().size(), 2u);
    EXPECT_EQ(sink_.Opens()[1].seq, 2u);
    EXPECT_EQ(sink_.Opens()[1].result, static_cast<unsigned>(MEDIA_ERROR_NONE));
}

// Making a read buffer maps fresh memory, which can take tens of
// milliseconds while the recorders fault in theirs: the buffers an open and
// its read-ahead take are made on the open pool, never on the timer thread.
TEST_F(PlaybackTickTest, TheTimerTakesReadBuffersMadeAhead) {
    for (uint32_t id = 1; id <= 4; ++id) {
        ASSERT_EQ(Open(id, "cam1", kS + id, kLast), MEDIA_ERROR_NONE);
    }
    ASSERT_TRUE(sink_.WaitFor([&] {
        for (uint32_t id = 1; id <= 4; ++id) {
            if (!sink_.SawVideo(id, kS + id + 1)) return false;
        }
        return true;
    }));
    auto* medium = MediumOf(engine_->GetPlaybackMedia(1));
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(PlaybackMediaInternals::PoolOf(*medium)->MadeOnDemandCount(), 0u);
}

class PlaybackHoldTest : public test::PlaybackEngineFixture {
  protected:
    void SetUp() override {
        PlaybackEngineFixture::SetUp();
        Record("cam1", {{kS, kLast}, {kS + 3600, kS + 3609}});
    }
};

// From its open on, a medium keeps every hour of its range from overwrite,
// the hours ahead of the one it reads too, until it stops.
TEST_F(PlaybackHoldTest, AnOpenMediumKeepsTheHoursOfItsRangeInUseUntilItStops) {
    ASSERT_EQ(Open(1, "cam1", kS, kS + 7199, "", true), MEDIA_ERROR_NONE);
    auto* medium = MediumOf(engine_->GetPlaybackMedia(1));
    ASSERT_NE(medium, nullptr);
    const auto channel = PlaybackMediaInternals::ChannelOf(*medium);
    const std::string next =
        HourFolderKey(DriveRoot('D') / "KVTRecordData" / "cam1" / "2024" / "12" / "10" / "11");
    EXPECT_TRUE(channel->GetFolders()->IsInUse(next));
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.Opens().empty(); }));
    EXPECT_TRUE(channel->GetFolders()->IsInUse(next));
    ASSERT_TRUE(Control(1, PLAYBACK_CONTROL_STOP, 0, 1));
    EXPECT_FALSE(channel->GetFolders()->IsInUse(next));
}

}  // namespace
}  // namespace orvale::recorder
