// The write of one buffer through a FileWriter, as the benchmarks keep a few
// in flight: the buffer is free again at its hand-back (its rows then wait
// for the shared flush, which Close takes for the last ones) or at its
// result, whichever comes first, since a write flushed at once whose flush
// fails never goes back before its result. A failed write ends the program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "recorder/store/FileWriter.h"
#include "recorder/store/WriteBuffer.h"

namespace orvale::bench {

// Starts the write; the future is ready once the buffer is free.
inline std::future<void> WriteInFlight(recorder::FileWriter& writer,
                                       const std::shared_ptr<recorder::WriteBuffer>& buffer) {
    auto done = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    auto free = [done, once] { std::call_once(*once, [&done] { done->set_value(); }); };
    writer.Write(
        buffer,
        [free](uint32_t, int32_t error, const std::string&, uint64_t, int64_t, int32_t) {
            if (error != 0) std::exit(1);
            free();
        },
        free);
    return done->get_future();
}

}  // namespace orvale::bench
