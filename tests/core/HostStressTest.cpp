// A host that calls the whole exported engine at random from several threads
// at once (recorders made, fed and deleted, media opened, steered, exported
// and deleted, searches, settings), with one more thread that finalizes and
// starts the engine again every few seconds, and every callback calling back
// into the engine. It must neither crash nor hang (no call takes 10 s), keep
// every frame a recorder accepted byte for byte, and store no frame it
// refused: an export in the running engine afterwards shows exactly those.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/PlaybackEngineFixture.h"
#include "tests/support/TimeZone.h"

namespace orvale::recorder {
namespace {

using test::kPlayStart;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Under the sanitizers the run uses fewer threads and less time, because every call is slowed down
// there.
constexpr int kThreads = 6;
constexpr auto kRunFor = std::chrono::seconds(8);
#else
constexpr int kThreads = 8;
constexpr auto kRunFor = std::chrono::seconds(15);
#endif
// The watchdog's limit: any single call still running after this long ends the whole run.
constexpr auto kLongestCall = std::chrono::seconds(10);
// Five frames per second, 200 ms apart in timeMs; the first frame of each second is sent as type
// 1.
constexpr int kFramesPerSecond = 5;
constexpr int kSecondsPerLife = 2;
constexpr uint32_t kMediaPerThread = 4;
// Player ids run from 1000 to 1000 + kPlayerIds - 1 (1031 with 8 threads). A thread opens players
// only in its own block of four, but steering and deleting pick from the whole range, so threads
// act on each other's media.
constexpr uint32_t kPlayerIds = kThreads * kMediaPerThread;
constexpr unsigned kMainProfile = 4;

// Each CallClock stores its value and compares against it; a since value of 0 means no call is
// running.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bytes of one frame: unique to its channel and time stamp.
std::vector<uint8_t> FrameBytes(int channel, uint32_t stamp) {
    // The size depends on the stamp: stamp 1000 gives 1000 / 200 = 5, 5 % 7 = 5, so 500 + 5 * 61 =
    // 805 bytes. Sizes range from 500 to 866 bytes.
    std::vector<uint8_t> bytes(500 + (stamp / 200 % 7) * 61);
    // Seeds a linear congruential generator from both the stamp and the channel, so two channels
    // never share a frame's bytes, and the final check can rebuild the expected bytes from the
    // same two values.
    uint32_t state = stamp * 2654435761u + static_cast<uint32_t>(channel) * 40503u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

std::string ChannelName(int channel) {
    return "host" + std::to_string(channel);
}

// One frame a recorder was offered.
struct Pushed {
    int channel = 0;
    uint32_t stamp = 0;
    bool accepted = false;
};

// A hang shows as a call that does not return: the watchdog ends the run
// with the call's name rather than letting the suite time out.
struct CallClock {
    // 0 while the thread is idle, otherwise the NowNs value at the moment the current call began.
    std::atomic<int64_t> since{0};
    std::atomic<const char*> name{nullptr};
};

class HostStressTest : public test::PlaybackEngineFixture {
  protected:
    // With TZ unset, the C library reads the zone afresh at every local time
    // conversion (the searches' calendar days), freeing and copying its name
    // under a lock the thread sanitizer does not see; a zone pinned in TZ is
    // read once.
    test::TimeZone zone_{"UTC"};

    template <class Work>
    void Timed(CallClock& clock, const char* name, Work&& work) {
        // The name is stored before since. The watchdog loads since first, so once it sees a
        // nonzero value, the name it reads next belongs to that call or to a later one.
        clock.name = name;
        clock.since = NowNs();
        work();
        clock.since = 0;
        // Counts only calls that returned; a call that hangs never adds to the total.
        ++calls_;
    }

    // What a callback does: a few quick calls into the engine.
    void CallBack(uint32_t salt) {
        MediaRecorder& engine = *engine_;
        std::string channel = ChannelName(static_cast<int>(salt % kThreads));
        // Picks a player id from the shared range and a channel from salt % kThreads, so callbacks
        // re-enter the engine on objects that other threads are using.
        switch (salt % 5) {
            case 0:
                engine.GetPlaybackMedia(1000 + salt % kPlayerIds);
                break;
            case 1:
                engine.ControlMedia(salt, PLAYBACK_CONTROL_PAUSE, 1000 + salt % kPlayerIds, 1, 0, 0,
                                    kMainProfile, "", {});
                break;
            case 2:
                engine.GetRecorder(channel);
                break;
            case 3: {
                media_channel_s row;
                engine.GetMediaChannel(channel, row);
                break;
            }
            default:
                engine.GetUseOverwrite();
                break;
        }
    }

    OpenMediaCallback Data() {
        return [this](playback_media_header_s* header, long, unsigned char*) {
            // Only kind 1 headers whose value / 40 is a multiple of 7 call back; for example,
            // value 280 gives 7 and does call back. This keeps re-entry frequent without doing it
            // on every frame.
            if (header->kind == 1 && (header->value / 40) % 7 == 0) CallBack(header->value);
            return 0L;
        };
    }

    // A recorder of the thread's own channel made, fed two seconds and
    // deleted (or its channel deleted, recordings kept).
    void RecorderLife(int self, std::mt19937& random, CallClock& clock, int64_t& next,
                      std::vector<Pushed>& pushed) {
        MediaRecorder& engine = *engine_;
        std::string channel = ChannelName(self);
        std::string schedule = "always";
        IRecorder* recorder = nullptr;
        Timed(clock, "CreateRecorder",
              [&] { recorder = engine.CreateRecorder(channel, schedule, 0, false); });
        // CreateRecorder returns null while the engine is finalized; this life then ends without
        // recording.
        if (recorder == nullptr) return;
        bool started = false;
        Timed(clock, "SetSchedule", [&] {
            // Reaches the recorders that use it now: every frame is in it.
            engine.SetSchedule(schedule, test::FullSchedule(), {});
        });
        Timed(clock, "StartRecording", [&] {
            recorder->SetUseFrameTime(true);
            recorder->SetEventCallback([this, self](const std::string&, int32_t code, int64_t) {
                CallBack(static_cast<uint32_t>(self * 3 + code));
            });
            started = recorder->StartRecording();
        });
        if (started) {
            bool refused = false;
            // next moves forward by one each second, and it lives per thread across lives, so a
            // channel never sees the same stamp twice. timeMs is next * 1000 + f * 200, cut to 32
            // bits.
            for (int s = 0; s < kSecondsPerLife && !refused; ++s, ++next) {
                for (int f = 0; f < kFramesPerSecond && !refused; ++f) {
                    video_frame_header_s video;
                    video.codec = 0x1B;
                    video.frameType = f == 0 ? 1 : 2;
                    video.time = static_cast<uint64_t>(next);
                    video.timeMs = static_cast<uint32_t>(next * 1000 + int64_t{f} * 200);
                    const auto bytes = FrameBytes(self, video.timeMs);
                    bool accepted = false;
                    Timed(clock, "PushVideoFrame", [&] {
                        accepted = recorder->PushVideoFrame(video, bytes.data(),
                                                            static_cast<uint32_t>(bytes.size()), 0);
                    });
                    // Every frame offered is kept with its outcome; the final export must show the
                    // accepted ones and must lack the refused ones.
                    pushed.push_back({self, video.timeMs, accepted});
                    // A recorder that refused once (stopped by a Finalize) is done.
                    refused = !accepted;
                }
            }
            // Leaves a one-second gap between one life's frames and the next.
            next += 1;  // a second between lives
        }
        // One life in four deletes the channel itself, with its recordings kept; the rest delete
        // only the recorder.
        if (random() % 4 == 0) {
            Timed(clock, "DeleteChannel", [&] { engine.DeleteChannel(channel, false); });
        } else {
            Timed(clock, "DeleteRecorder", [&] { engine.DeleteRecorder(channel); });
        }
    }

    void OpenPlayer(int self, std::mt19937& random, CallClock& clock) {
        std::string channel = ChannelName(static_cast<int>(random() % kThreads));
        const uint32_t id = 1000 + self * kMediaPerThread + random() % kMediaPerThread;
        // About a third of opens join session "s0" or "s1"; the rest open with no session.
        const std::string session = random() % 3 == 0 ? "s" + std::to_string(random() % 2) : "";
        Timed(clock, "OpenMedia", [&] {
            engine_->OpenMedia(id, kPlayStart, kPlayStart + 3600, -1, id, channel,
                               random() % 4 == 0, false, kMainProfile, session, Data(),
                               [this](unsigned seq, unsigned) { CallBack(seq); });
        });
    }

    void ControlPlayer(int self, std::mt19937& random, CallClock& clock) {
        // Any player id may be chosen, including ids held by other threads or never opened.
        const uint32_t id = 1000 + random() % kPlayerIds;
        static constexpr unsigned kTypes[] = {PLAYBACK_CONTROL_PLAY,    PLAYBACK_CONTROL_SEEK,
                                              PLAYBACK_CONTROL_STEP,    PLAYBACK_CONTROL_PAUSE,
                                              PLAYBACK_CONTROL_SESSION, PLAYBACK_CONTROL_STOP};
        static constexpr int kSpeeds[] = {1, 2, -1, 8};
        const unsigned type = kTypes[random() % std::size(kTypes)];
        const int speed = kSpeeds[random() % std::size(kSpeeds)];
        // Seek and play times fall within the first 40 seconds after kPlayStart.
        const int64_t time = kPlayStart + static_cast<int64_t>(random() % 40);
        const std::string session = random() % 2 == 0 ? "s" + std::to_string(random() % 2) : "";
        Timed(clock, "ControlMedia", [&] {
            engine_->ControlMedia(static_cast<unsigned>(self), type, id, speed, 0, time,
                                  kMainProfile, session,
                                  [this](unsigned seq, unsigned, unsigned char) { CallBack(seq); });
        });
    }

    // An export of its own id, or one that takes a player's id: a medium
    // played (on the timer, in sessions) is exported next (on a worker).
    void Export(int self, std::mt19937& random, CallClock& clock) {
        std::string channel = ChannelName(static_cast<int>(random() % kThreads));
        const bool own = random() % 2 == 0;
        // Export ids from 2000 upwards clash neither with player ids from 1000 nor with the final
        // check's ids from 3000.
        const uint32_t id = own ? 2000 + static_cast<uint32_t>(self)
                                : 1000 + self * kMediaPerThread + random() % kMediaPerThread;
        // The flag is held through shared ownership, so it stays valid for as long as any copy of
        // the callback that captured it exists.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        OpenMediaCallback data = [this, ended](playback_media_header_s* header, long size,
                                               unsigned char*) {
            // A kind 1 header with size 0 marks the end of the medium, the same signal that
            // ExportAll waits for.
            if (header->kind == 1 && size == 0) *ended = true;
            if (header->kind == 1 && header->value % 3 == 0) CallBack(header->value);
            return 0L;
        };
        OpenMediaResponseCallback answer = [this](unsigned seq, unsigned) { CallBack(seq); };
        Timed(clock, "OpenMedia(backup)", [&] {
            // When the chosen id belongs to an existing player, the export reopens that medium;
            // otherwise the engine opens a new export under the id.
            PlaybackMedia* medium = own ? nullptr : engine_->GetPlaybackMedia(id);
            if (medium != nullptr) {
                medium->OpenMedia(static_cast<int>(id), kPlayStart, kPlayStart + 60, 1, false, true,
                                  kMainProfile, std::move(data), std::move(answer));
            } else {
                engine_->OpenMedia(id, kPlayStart, kPlayStart + 60, -1, id, channel, false, true,
                                   kMainProfile, "", std::move(data), std::move(answer));
            }
        });
        // Waits for the end or for a random 0–299 ms, whichever comes first, so many exports are
        // deleted while still running.
        const int64_t until = NowNs() + static_cast<int64_t>(random() % 300) * 1'000'000;
        while (!*ended && NowNs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Timed(clock, "DeletePlaybackMedia(backup)", [&] { engine_->DeletePlaybackMedia(id); });
    }

    void Search(int self, std::mt19937& random, CallClock& clock) {
        MediaRecorder& engine = *engine_;
        // Each thread's searcher sequence number is distinct, so the deletes below remove only
        // this thread's searchers.
        const unsigned seq = 100 + static_cast<unsigned>(self);
        std::vector<std::string> channels{ChannelName(static_cast<int>(random() % kThreads))};
        switch (random() % 3) {
            case 0:
                Timed(clock, "TimelineSearch", [&] {
                    if (ITimelineSearcher* searcher =
                            engine.CreateTimelineSearcher(seq, channels)) {
                        searcher->Search(kPlayStart, kPlayStart + 3600, {},
                                         [this](unsigned s, auto&) { CallBack(s); });
                    }
                });
                break;
            case 1:
                Timed(clock, "CalendarSearch", [&] {
                    if (ICalendarSearcher* searcher =
                            engine.CreateCalendarSearcher(seq, channels)) {
                        searcher->Search(2024, 12,
                                         [this](unsigned s, int, int, auto) { CallBack(s); });
                    }
                });
                break;
            default:
                Timed(clock, "TrackSearch", [&] {
                    if (ITrackSearcher* searcher = engine.CreateTrackSearcher(seq)) {
                        searcher->Search(
                            kPlayStart, kPlayStart + 3600,
                            [this](unsigned s, int64_t, int64_t, auto) { CallBack(s); });
                    }
                });
                break;
        }
        // Sleeps for up to 19 ms, so searches are often deleted while their callbacks may still be
        // running.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        Timed(clock, "DeleteSearchers", [&] {
            engine.DeleteTimelineSearcher(seq);
            engine.DeleteCalendarSearcher(seq);
            engine.DeleteTrackSearcher(seq);
        });
    }

    void Settings(int self, std::mt19937& random, CallClock& clock) {
        MediaRecorder& engine = *engine_;
        std::string channel = ChannelName(self);
        Timed(clock, "Settings", [&] {
            switch (random() % 4) {
                case 0:
                    engine.SetUseOverwrite(random() % 2 == 0);
                    break;
                case 1: {
                    std::vector<media_drive_s> drives;
                    engine.GetMediaDrive(drives);
                    engine.GetExpectedRetention(channel);
                    break;
                }
                case 2:
                    engine.RegisterEventHandler([this, self](media_config_type_e) {
                        CallBack(static_cast<uint32_t>(self));
                    });
                    break;
                default:
                    // CreateArbRecorder returns null while the engine is finalized; only a
                    // recorder that was actually made is fetched and deleted.
                    if (engine.CreateArbRecorder(channel) != nullptr) {
                        engine.GetArbRecorder(channel);
                        engine.DeleteArbRecorder(channel);
                    }
                    break;
            }
        });
    }

    void Host(int self, CallClock& clock, int64_t& next, std::vector<Pushed>& pushed) {
        // Each thread has a fixed seed, so its sequence of choices repeats from run to run,
        // although the interleaving between threads does not.
        std::mt19937 random(static_cast<uint32_t>(self) * 7919u + 17u);
        while (!stop_) {
            // Out of every 9 draws, recorder lives and settings (values 7 and 8 fall to the
            // default) get two each, and the other actions get one each.
            switch (random() % 9) {
                case 0:
                case 1:
                    RecorderLife(self, random, clock, next, pushed);
                    break;
                case 2:
                    OpenPlayer(self, random, clock);
                    break;
                case 3:
                    ControlPlayer(self, random, clock);
                    break;
                case 4: {
                    const uint32_t id = 1000 + random() % kPlayerIds;
                    Timed(clock, "DeletePlaybackMedia", [&] { engine_->DeletePlaybackMedia(id); });
                    break;
                }
                case 5:
                    Export(self, random, clock);
                    break;
                case 6:
                    Search(self, random, clock);
                    break;
                default:
                    Settings(self, random, clock);
                    break;
            }
        }
    }

    // The channel's frames an export shows, by time stamp, and its end marker.
    struct Exported {
        // Frames are keyed by their timeMs stamp, so a repeated stamp keeps only the last bytes
        // delivered. endMarker stays -1 until the end callback arrives.
        std::map<uint32_t, std::vector<uint8_t>> frames;
        int endMarker = -1;
    };
    Exported ExportAll(int channel, int64_t from, int64_t to) {
        Exported exported;
        // The data callback writes while this thread polls, so both sides take this mutex.
        std::mutex mutex;
        std::string name = ChannelName(channel);
        const uint32_t id = 3000 + static_cast<uint32_t>(channel);
        const media_error_e opened = engine_->OpenMedia(
            id, from, to, -1, id, name, false, true, kMainProfile, "",
            [&](playback_media_header_s* header, long size, unsigned char* data) {
                if (header->kind != 1) return 0L;
                std::lock_guard lock(mutex);
                if (size == 0) {
                    exported.endMarker = header->video.endMarker;
                } else {
                    exported.frames[header->value].assign(data, data + size);
                }
                return 0L;
            },
            {});
        EXPECT_EQ(opened, MEDIA_ERROR_NONE);
        // Polls every 10 ms, at most 6000 times, which gives the export about 60 s to deliver its
        // end marker.
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (exported.endMarker >= 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        engine_->DeletePlaybackMedia(id);
        return exported;
    }

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> calls_{0};
};

TEST_F(HostStressTest, ManyThreadsCallTheEngineAtRandomWhileItRestarts) {
    // One clock per host thread, plus one for the thread that finalizes and restarts the engine.
    std::vector<CallClock> clocks(kThreads + 1);
    std::vector<std::vector<Pushed>> pushed(kThreads);
    // Every thread starts stamping at kPlayStart; its final next value is also the end of the
    // range exported for its channel.
    std::vector<int64_t> next(kThreads, kPlayStart);
    std::vector<std::thread> threads;
    threads.reserve(kThreads + 1);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { Host(i, clocks[i], next[i], pushed[i]); });
    }
    threads.emplace_back([&] {
        std::mt19937 random(4242);
        CallClock& clock = clocks[kThreads];
        while (!stop_) {
            // Pauses between 1.5 and 3 s, slept in 10 ms steps, so that stop_ ends the wait within
            // one step.
            const auto pause = std::chrono::milliseconds(1500 + random() % 1500);
            for (auto waited = std::chrono::milliseconds(0); waited < pause && !stop_;
                 waited += std::chrono::milliseconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Timed(clock, "Finalize", [&] { engine_->Finalize(false); });
            Timed(clock, "Initialize", [&] { engine_->Initialize(); });
        }
    });

    const auto end = std::chrono::steady_clock::now() + kRunFor;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& clock : clocks) {
            const int64_t since = clock.since.load();
            // Checked every 50 ms. A nonzero since value that is older than the limit means the
            // call has hung.
            if (since != 0 && NowNs() - since > std::chrono::nanoseconds(kLongestCall).count()) {
                // The threads cannot be joined: the run ends here.
                std::fprintf(stderr, "A call took longer than 10 s: %s\n", clock.name.load());
                std::fflush(stderr);
                // _Exit skips destructors and exit handlers, so a thread that hangs cannot hold up
                // the process from exiting.
                std::_Exit(1);
            }
        }
    }
    // Only after every thread has joined are the players deleted, so no playback medium is left
    // reading while the check exports.
    stop_ = true;
    for (auto& thread : threads) thread.join();
    for (uint32_t id = 1000; id < 1000 + kPlayerIds; ++id) {
        engine_->DeletePlaybackMedia(id);
    }

    // Every frame accepted is there byte for byte; none refused is.
    size_t accepted = 0;
    for (int channel = 0; channel < kThreads; ++channel) {
        if (pushed[channel].empty()) continue;
        // The range from kPlayStart to the thread's final next covers every stamp that any of the
        // thread's lives pushed.
        const Exported exported = ExportAll(channel, kPlayStart, next[channel]);
        int missing = 0;
        for (const Pushed& frame : pushed[channel]) {
            const auto found = exported.frames.find(frame.stamp);
            if (!frame.accepted) {
                EXPECT_EQ(found, exported.frames.end())
                    << ChannelName(channel) << ": a refused frame was stored, stamp "
                    << frame.stamp;
                continue;
            }
            ++accepted;
            if (found == exported.frames.end()) {
                ++missing;
                ADD_FAILURE() << ChannelName(channel) << ": an accepted frame is missing, stamp "
                              << frame.stamp << " (frame " << (&frame - pushed[channel].data())
                              << " of " << pushed[channel].size() << ", last exported stamp "
                              << (exported.frames.empty() ? 0u : exported.frames.rbegin()->first)
                              << ")";
                continue;
            }
            EXPECT_EQ(found->second, FrameBytes(channel, frame.stamp))
                << ChannelName(channel) << ": stamp " << frame.stamp;
        }
        // The export's end marker must be 3 when every accepted frame was found, and 4 otherwise.
        EXPECT_EQ(exported.endMarker, missing == 0 ? 3 : 4) << ChannelName(channel);
        if (missing != 0) {
            // Where the fault lies: in what was stored, or in the reading.
            StopEngine();
            StartEngine();
            const Exported fresh = ExportAll(channel, kPlayStart, next[channel]);
            size_t there = 0;
            for (const Pushed& frame : pushed[channel]) {
                if (frame.accepted && fresh.frames.count(frame.stamp) != 0) ++there;
            }
            ADD_FAILURE() << ChannelName(channel) << ": a fresh engine exports " << there
                          << " accepted frames, marker " << fresh.endMarker;
        }
    }
    // At least one frame must have been accepted, or the byte-for-byte check above would have
    // proved nothing.
    EXPECT_GT(accepted, 0u);
    std::printf("%llu calls, %zu frames accepted and checked\n",
                static_cast<unsigned long long>(calls_.load()), accepted);
}

}  // namespace
}  // namespace orvale::recorder
