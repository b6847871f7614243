// A child process a test runs until it says "ready" and then kills
// (SIGKILL), the way a crash or a power cut ends a recording.
#pragma once

#include <string>
#include <vector>

#include <boost/process.hpp>

namespace orvale::test {

// Runs `program` with `args` until it prints the line "ready", then kills
// it and waits for its end; false when it ended before it was ready.
inline bool RunUntilReadyAndKill(const std::string& program, const std::vector<std::string>& args) {
    namespace bp = boost::process;
    bp::ipstream out;
    bp::child child(program, bp::args(args), bp::std_out > out, bp::std_err > bp::null);
    std::string line;
    bool ready = false;
    while (!ready && std::getline(out, line)) ready = line == "ready";
    child.terminate();
    child.wait();
    return ready;
}

}  // namespace orvale::test
