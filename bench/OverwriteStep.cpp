// One overwrite step (Channel::DeleteOldestHours) of 16 channels on one
// drive holding 1k, 10k and 100k seeded hour folders: each step finds the
// drive full until the oldest hour is gone, so it deletes exactly that one.
// The drive's space comes from a volume layer of the benchmark's own, which
// reports the drive full while that hour's folder exists. Prints each
// size's step median and p99 (the first step after the channels were made
// among them); last line: step_growth=<median at 100k / median at 1k>.
//
//   overwrite_step [folder] [steps per size]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/AsioThreadPool.h"
#include "platform/VolumeProvider.h"
#include "recorder/storage/Channel.h"
#include "recorder/storage/ChannelDirectory.h"

namespace fs = std::filesystem;
using namespace orvale;
using recorder::Channel;

namespace {

constexpr int kChannels = 16;
constexpr int64_t kStart = 1709596800;  // 2024-03-05 00:00:00 UTC
constexpr int64_t kHour = 3600;
constexpr uint64_t kTiB = 1ULL << 40;

// Drive D on `root`, full while the folder set as the one to go exists.
class StepVolumes : public platform::VolumeProvider {
  public:
    explicit StepVolumes(std::string root) : root_(std::move(root)) {}
    void SetFullWhile(fs::path folder) {
        std::lock_guard lock(mutex_);
        fullWhile_ = std::move(folder);
    }
    std::vector<platform::VolumeInfo> ListVolumes() override {
        platform::VolumeInfo info;
        info.letter = 'D';
        info.root = root_;
        info.kind = platform::VolumeKind::kFixed;
        info.busType = platform::kBusSata;
        return {info};
    }
    std::string RootFolder(char letter) override { return letter == 'D' ? root_ : ""; }
    bool IsPresent(char letter) override { return letter == 'D'; }
    int GetSpace(char letter, platform::VolumeSpace& space) override {
        if (letter != 'D') return ENODEV;
        fs::path folder;
        {
            std::lock_guard lock(mutex_);
            folder = fullWhile_;
        }
        std::error_code error;
        const bool full = !folder.empty() && fs::exists(folder, error);
        space.total = kTiB;
        space.available = full ? 0 : kTiB / 2;
        space.free = space.available;
        return 0;
    }

  private:
    const std::string root_;
    std::mutex mutex_;
    fs::path fullWhile_;
};

std::string ChannelId(int c) {
    char id[8];
    std::snprintf(id, sizeof id, "c%02d", c);
    return id;
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures RunSize(const fs::path& base, int hours, int steps) {
    const fs::path root = base / ("overwrite-step-" + std::to_string(hours));
    fs::remove_all(root);
    fs::create_directories(root);
    auto volumes = std::make_shared<StepVolumes>(root.string());
    platform::InstallVolumeProvider(volumes);
    const auto drive =
        recorder::MakeDrive({"D", recorder::MEDIA_DRIVE_TYPE_FIXED,
                             recorder::MEDIA_DRIVE_STATUS_ALLOCATE, platform::kBusSata},
                            0);
    // Seeded hour folders, each with an empty track folder: channel by
    // channel, hour after hour from kStart.
    const int perChannel = hours / kChannels;
    for (int c = 0; c < kChannels; ++c) {
        for (int h = 0; h < perChannel; ++h) {
            fs::create_directories(drive->GetTrackPath(ChannelId(c), kStart + h * kHour, 1));
        }
    }
    const int64_t now = kStart + (perChannel + 48) * kHour;
    common::AsioThreadPool pool(1);
    const auto buffers = std::make_shared<recorder::BufferPool>();
    const auto directory = std::make_shared<recorder::ChannelDirectory>();
    std::vector<std::shared_ptr<Channel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(std::make_shared<Channel>(
            ChannelId(c), 0, true, &pool, buffers, [now] { return now; }, directory));
        directory->Add(channels.back());
        channels.back()->AddDrives({drive});
    }

    std::vector<double> ms;
    for (int step = 0; step < steps; ++step) {
        // The oldest hour: ties go by channel id.
        const fs::path oldest =
            drive->GetHourPath(ChannelId(step % kChannels), kStart + (step / kChannels) * kHour);
        volumes->SetFullWhile(oldest);
        const auto start = bench::Clock::now();
        const int removed = channels[0]->DeleteOldestHours(now, 64 << 20);
        ms.push_back(
            std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count());
        if (removed != 1 || fs::exists(oldest)) {
            std::fprintf(stderr, "step %d removed %d folders; the oldest %s\n", step, removed,
                         fs::exists(oldest) ? "stayed" : "went");
            std::exit(1);
        }
    }
    channels.clear();
    platform::InstallVolumeProvider(nullptr);
    fs::remove_all(root);
    std::sort(ms.begin(), ms.end());
    const size_t p99 = std::min(ms.size() - 1, (ms.size() * 99 + 99) / 100 - 1);
    return {bench::Median(ms), ms[p99]};
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code error;
    const fs::path base = argc > 1                              ? fs::path(argv[1])
                          : fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                                : fs::temp_directory_path();
    const int steps = argc > 2 ? std::atoi(argv[2]) : 200;
    double first = 0;
    double last = 0;
    for (const int hours : {1000, 10000, 100000}) {
        const Figures figures = RunSize(base, hours, steps);
        std::printf("hours=%d steps=%d median_ms=%.3f p99_ms=%.3f\n", hours, steps, figures.median,
                    figures.p99);
        std::fflush(stdout);
        if (first == 0) first = figures.median;
        last = figures.median;
    }
    std::printf("step_growth=%.2f\n", first > 0 ? last / first : 0.0);
    return 0;
}
