#include "shield/member_hooks.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "shield/members_alone.hpp"

extern char** environ;

namespace omvara {

std::optional<std::filesystem::path> member_hooks_folder(const std::string& identifier) {
    // A relative XDG_CONFIG_HOME would name a different folder from every working directory,
    // so desktops ignore it, and so does the app.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / identifier;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / identifier;
    return std::nullopt;
}

MemberHook find_member_hook(const std::filesystem::path& folder, const std::string& name) {
    const auto path = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0)
        return {};
    if (auto why = why_not_members_alone(path)) return {.program = {}, .refusal = std::move(why)};
    // What was checked is what runs, not whatever the name leads to later.
    auto program = std::filesystem::canonical(path, error);
    if (error) return {};
    return {.program = std::move(program), .refusal = {}};
}

void run_member_hook(const std::filesystem::path& program, std::stop_token stop,
                     std::vector<pid_t>& left_running, HookWaits waits) {
    std::erase_if(left_running, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Whatever else the app holds open (sockets, locks, files) is not the program's to keep.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return;
    // Polled, so that neither a quit nor the next request is held up by a program that hangs.
    auto give_up = std::chrono::steady_clock::now() + waits.longest;
    bool stopping = false;
    for (int status = 0;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended < 0 && errno == EINTR) continue;
        if (ended != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested() && !stopping) {
            stopping = true;
            give_up = std::min(give_up, now + waits.grace);
        }
        if (now >= give_up) {
            left_running.push_back(pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace omvara
