// Camera pictures as the late-picture tests push them (a checked-in stream
// played in a row, padded to a camera's rate, its clock stepping), what an
// export of them delivers, and the checks every such recording passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "recorder/api/MediaRecorder.h"
#include "recorder/store/HourlyDatabase.h"
#include "tests/core/RecordingReadback.h"
#include "tests/support/CameraStream.h"
#include "tests/support/HourDatabase.h"

namespace orvale::test {

inline constexpr int64_t kMs = 1000;
// Bytes a picture is padded to: about 120 kB a second, so that a data file
// of 1 MiB holds about 8 s.
inline constexpr size_t kPadded = 4000;

// From this picture on (the first key frame at or after `atMs` of the
// stream), the camera's clock is `shiftS` seconds off the stream's own.
struct ClockStep {
    int64_t atMs;
    int64_t shiftS;
};

// The stream played `loops` times in a row from `startMs`, as a camera sends
// it; each picture padded to `minBytes` with bytes of its own (a camera of a
// higher rate, so that small data files roll over inside GOPs).
inline std::vector<Pushed> CameraPictures(const CameraStream& stream, int64_t startMs, int loops,
                                          size_t minBytes,
                                          const std::vector<ClockStep>& steps = {}) {
    const auto& pictures = stream.Pictures();
    int64_t maxPts = 0;
    for (const auto& p : pictures) maxPts = std::max(maxPts, p.ptsMs);
    // Whole seconds, so that each pass puts its key frames at the same phase.
    const int64_t interval = maxPts / static_cast<int64_t>(pictures.size() - 1);
    const int64_t periodMs = (maxPts + interval + 999) / 1000 * 1000;
    std::vector<Pushed> pushed;
    int64_t shift = 0;
    size_t nextStep = 0;
    for (int loop = 0; loop < loops; ++loop) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const int64_t streamMs = loop * periodMs + pictures[i].ptsMs;
            if (pictures[i].key && nextStep < steps.size() && streamMs >= steps[nextStep].atMs) {
                shift = steps[nextStep++].shiftS * 1000;
            }
            Pushed p;
            p.ms = startMs + streamMs + shift;
            p.key = pictures[i].key;
            p.bytes = pictures[i].bytes;
            uint32_t x = static_cast<uint32_t>(pushed.size()) * 2654435761u + 7;
            while (p.bytes.size() < minBytes) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                p.bytes.push_back(static_cast<uint8_t>(x));
            }
            pushed.push_back(std::move(p));
        }
    }
    return pushed;
}

// The pictures as an export of their whole range delivers them: GOP after
// GOP in the order of their key frames' times (the pushed order, but where
// a clock stepped back), each GOP's pictures in the order pushed.
inline std::vector<DeliveredFrame> InGopOrder(const std::vector<Pushed>& pushed) {
    std::vector<std::pair<int64_t, size_t>> order;
    int64_t gop = 0;
    for (size_t i = 0; i < pushed.size(); ++i) {
        if (pushed[i].key || i == 0) gop = pushed[i].Second();
        order.emplace_back(gop, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DeliveredFrame> frames;
    frames.reserve(order.size());
    for (const auto& [second, i] : order) {
        frames.push_back({pushed[i].Second(), pushed[i].key, pushed[i].bytes});
    }
    return frames;
}

// The data files under `root` that no row of their hour's index names. The
// engine's connections to an hour may still lock its index for a moment
// once recording stopped (the last one to close checkpoints it): the query
// waits for them as the engine's own readers do, and an index it cannot read
// fails the test rather than counting as empty.
inline std::vector<std::filesystem::path> UnnamedDataFiles(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> unnamed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".kvthdt" && path.extension() != ".kvtldt") continue;
        int64_t rows = 0;
        for (const auto& file : std::filesystem::directory_iterator(path.parent_path())) {
            if (file.path().extension() != ".kvtidx") continue;
            const std::string table = path.extension() == ".kvthdt" ? "T_INDEX" : "T_LOWINDEX";
            try {
                SQLite::Database db = HourDatabase(file.path().string());
                db.setBusyTimeout(recorder::kHourlyBusyTimeoutMs);
                rows += db.execAndGet("SELECT count(*) FROM " + table + " WHERE NAME = '" +
                                      path.filename().string() + "'")
                            .getInt64();
            } catch (const std::exception& error) {
                ADD_FAILURE() << file.path() << ": " << error.what();
            }
        }
        if (rows == 0) unnamed.push_back(path);
    }
    return unnamed;
}

inline constexpr int32_t kFailures[] = {
    recorder::RECORDER_STATUS_NO_WRITABLE_DRIVE, recorder::RECORDER_STATUS_NO_FILE,
    recorder::RECORDER_STATUS_WRITE_FAILED, recorder::RECORDER_STATUS_NO_SPACE};

}  // namespace orvale::test
