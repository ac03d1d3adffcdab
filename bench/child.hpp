#pragma once
// Fresh processes of this same binary in a given mode, timed from the spawn to the child's word.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

// The child's side: fd 3 carries its report up, fd 4 the parent's leave to exit.
inline constexpr int kReportFd = 3;
inline constexpr int kLeaveFd = 4;

void report_to_parent(const std::string& line);
// Blocks until the parent has looked at the process tree (or has gone away).
void wait_for_leave();

class Child {
  public:
    // Starts `/proc/self/exe <mode>` with a scratch home of its own, so each start is a first one.
    explicit Child(const std::string& mode);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    Clock::time_point started() const { return started_; }
    // The same moment on the wall clock, in milliseconds since the epoch, for times the child
    // reads off its own wall clock.
    double started_epoch_ms() const { return started_epoch_ms_; }
    // The child's first report line; nothing if it ended without one or `seconds` passed.
    std::optional<std::string> read_report(double seconds = 60);
    // Proportional set size, in KiB, of the child and every process below it.
    long tree_pss_kib() const;
    // Lets the child exit and reaps it and every helper process it left behind.
    void finish();

  private:
    pid_t pid_ = -1;
    int report_ = -1;
    int leave_ = -1;
    std::filesystem::path home_;
    Clock::time_point started_;
    double started_epoch_ms_ = 0;
    std::string pending_;
};

// Makes this process adopt orphaned descendants, so helpers that outlive a child are reaped here.
void become_subreaper();

}  // namespace bench
