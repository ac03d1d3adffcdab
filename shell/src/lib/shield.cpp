/*
 * Switches the Focus Shield: focus_shield records the requested state and starts the matching
 * shortcut through the shortcuts tool on a detached thread. The command therefore answers at once,
 * without waiting for the tool or learning its outcome.
 */
#include "shield.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "command_error.hpp"

extern char** environ;

namespace omvara {

namespace {

void run_shortcut(const std::string& tool, const std::string& shortcut) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout is opened on /dev/null and stderr is duplicated from it, so the tool
    // writes nothing to the shell's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string run = "run";
    std::string name = shortcut;
    char* argv[] = {const_cast<char*>(tool.c_str()), run.data(), name.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        // The wait is retried only when a signal interrupts it; a failed spawn skips it entirely.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

void run_shortcut_detached(const std::string& tool, const std::string& shortcut) {
    // Thread: one per request, detached; it only waits for the tool, so nothing is kept of it.
    std::thread(run_shortcut, tool, shortcut).detach();
}

bool focus_shield(App& app, bool on) {
    auto shield = app.states.get<Shield>();
    if (!shield) throw CommandError("the Focus Shield is not registered");
    shield->raised.try_with([on](bool& raised) { raised = on; });
    run_shortcut_detached(shield->tool, on ? kFocusOnShortcut : kFocusOffShortcut);
    return on;
}

}  // namespace omvara
