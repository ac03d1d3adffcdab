/*
 * Runs a fresh copy of the running binary in a named child mode, with an empty scratch home and
 * its XDG folders under it, and talks to it over two pipes. The child writes newline-ended report
 * lines to fd 3, which `read_report` buffers and splits. The child then blocks reading fd 4 until
 * `finish` closes the parent's end. While the child waits, `tree_pss_kib` sums the Pss of every
 * process descending from it, read from /proc. `finish`, which the destructor also calls, reaps
 * the child and any adopted helpers, then deletes the scratch home; `become_subreaper` must have
 * been called first for helpers to be adopted.
 */
#include "child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace {

// The folder name joins the pid and a per-process serial, so the second call in pid 4321 ends in
// "-4321-2"; remove_all first clears anything already at that path, so the child always sees an
// empty home.
std::filesystem::path scratch_home() {
    static int serial = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("omvara-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Collects the inherited environment in a map keyed by name, so the four overrides below replace
// existing values instead of adding duplicates; entries without '=' are dropped and the result
// comes out sorted by name.
std::vector<std::string> child_environment(const std::filesystem::path& home) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// Parent pid and Pss of every live process, read from /proc.
std::map<pid_t, std::pair<pid_t, long>> process_table() {
    std::map<pid_t, std::pair<pid_t, long>> table;
    DIR* proc = ::opendir("/proc");
    if (!proc) return table;
    while (dirent* entry = ::readdir(proc)) {
        // Non-numeric entries such as "self" parse as 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // A process that exited after readdir listed it has no readable stat and is left out.
        if (!std::getline(stat, line)) continue;
        // The command name sits in parentheses and may itself contain spaces or ')', so the last
        // ')' is used; the state letter and the parent pid follow it after one space.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        long pss = 0;
        // Pss stays 0 when smaps_rollup cannot be read or has no Pss line, so such processes add
        // nothing to the sum.
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string field; rollup >> field;) {
            if (field == "Pss:") {
                rollup >> pss;
                break;
            }
        }
        table[pid] = {parent, pss};
    }
    ::closedir(proc);
    return table;
}

}  // namespace

// Loops because write may take only part of the line; on an error or a zero-byte write the rest of
// the line is dropped without any report.
void report_to_parent(const std::string& line) {
    const std::string text = line + "\n";
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t wrote = ::write(kReportFd, data, left);
        if (wrote <= 0) return;
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

// Returns on the first byte or on end of file, which comes when the parent closes its end in
// `finish`; only an interrupted read is retried.
void wait_for_leave() {
    char byte;
    while (::read(kLeaveFd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Orphaned descendants are re-parented to this process instead of init, which lets `waitpid(-1)`
// in `finish` collect them.
void become_subreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Both pipes are close-on-exec so the spawned binary inherits only the copies that dup2 places at
// fds 3 and 4, which do not carry that flag.
Child::Child(const std::string& mode) : home_(scratch_home()) {
    int report[2], leave[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(leave, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
    posix_spawn_file_actions_adddup2(&actions, leave[0], kLeaveFd);

    const auto env_strings = child_environment(home_);
    std::vector<char*> env;
    // These pointers point into `env_strings`, which must stay alive until posix_spawn has
    // returned.
    for (const auto& entry : env_strings) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    // /proc/self/exe names this very binary, so the child runs the same code in the mode given by
    // `--child=`.
    std::string self = "/proc/self/exe", mode_arg = "--child=" + mode;
    char* argv[] = {self.data(), mode_arg.data(), nullptr};

    // Both clocks are read just before the spawn, so every time measured from them includes
    // process creation.
    started_ = Clock::now();
    started_epoch_ms_ = std::chrono::duration<double, std::milli>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int failed = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    ::close(leave[0]);
    // The parent keeps only the read end of the report pipe and the write end of the leave pipe;
    // the child's ends were closed above.
    report_ = report[0];
    leave_ = leave[1];
    if (failed != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(failed));
}

Child::~Child() {
    finish();
}

// A line already waiting in `pending_` is returned without touching the pipe; otherwise the rest
// of the budget is passed to poll, and a poll timeout or interruption just loops back to the
// deadline check. A read of "painted 12.5\nloaded\n" returns the first line now and the second on
// the next call from the buffer.
std::optional<std::string> Child::read_report(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (true) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Under one millisecond left truncates to 0, which counts as expired.
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{report_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(report_, chunk, sizeof chunk);
        // End of file, when the child has exited and no copy of its write end remains, ends the
        // wait with nothing.
        if (got <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<size_t>(got));
    }
}

// Each process's parent chain is walked toward pid 1; its Pss counts if the chain reaches the
// child, the child itself included. A helper 900 whose parent 800 is a child of `pid_` is counted,
// while a chain that leaves the table stops uncounted.
long Child::tree_pss_kib() const {
    const auto table = process_table();
    long total = 0;
    for (const auto& [pid, entry] : table) {
        for (pid_t up = pid; up > 1;) {
            if (up == pid_) {
                total += entry.second;
                break;
            }
            const auto it = table.find(up);
            if (it == table.end()) break;
            up = it->second.first;
        }
    }
    return total;
}

void Child::finish() {
    // `pid_` is set to -1 at the end, so a second call, such as the destructor's after an explicit
    // one, does nothing.
    if (pid_ < 0) return;
    ::close(leave_);
    ::close(report_);
    // The engine's helper processes end a moment after the child; the next start must not
    // share the machine with them. As subreaper this process inherits and reaps them.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (true) {
        int status;
        // Reaps any child of this process, adopted helpers included; ECHILD means none is left,
        // which ends the loop.
        const pid_t gone = ::waitpid(-1, &status, WNOHANG);
        if (gone < 0 && errno == ECHILD) break;
        if (gone > 0) continue;
        // Past the deadline, every 5 ms pass sends SIGKILL to each process whose parent is this
        // one, until waitpid reports none.
        if (Clock::now() > deadline) {
            // Whatever is still here was started by the child and adopted by this process.
            for (const auto& [pid, entry] : process_table())
                if (entry.first == ::getpid()) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The error code keeps a failed removal from throwing, which matters because the destructor
    // calls this.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    pid_ = -1;
}

}  // namespace bench
