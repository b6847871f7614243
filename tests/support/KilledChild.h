// A child process a test runs until it says "ready" and then kills
// (SIGKILL), the way a crash or a power cut ends a recording.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include <boost/process.hpp>

namespace orvale::test {

// A child process started and waited for until it prints the line
// "ready"; killed (SIGKILL) at Kill or destruction.
class ReadyChild {
  public:
    ReadyChild(const std::string& program, const std::vector<std::string>& args)
        : child_(program, boost::process::args(args), boost::process::std_out > out_,
                 boost::process::std_err > boost::process::null) {
        std::string line;
        while (!ready_ && std::getline(out_, line)) ready_ = line == "ready";
    }
    ~ReadyChild() { Kill(); }
    ReadyChild(const ReadyChild&) = delete;
    ReadyChild& operator=(const ReadyChild&) = delete;

    // False when it ended before it was ready.
    bool Ready() const { return ready_; }
    void Kill() {
        if (killed_) return;
        killed_ = true;
        std::error_code error;
        child_.terminate(error);
        child_.wait(error);
    }

  private:
    boost::process::ipstream out_;
    boost::process::child child_;
    bool ready_ = false;
    bool killed_ = false;
};

// Runs `program` with `args` until it prints "ready", then kills it and
// waits for its end; false when it ended before it was ready.
inline bool RunUntilReadyAndKill(const std::string& program, const std::vector<std::string>& args) {
    ReadyChild child(program, args);
    return child.Ready();
}

}  // namespace orvale::test
