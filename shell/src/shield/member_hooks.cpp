#include "shield/member_hooks.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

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

std::optional<std::filesystem::path> member_hook(const std::filesystem::path& folder,
                                                 const std::string& name) {
    const auto path = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

bool member_hooks_present(const std::filesystem::path& folder) {
    return member_hook(folder, kFocusOnHook) || member_hook(folder, kFocusOffHook);
}

bool run_member_hook(const std::filesystem::path& program, std::stop_token stop,
                     std::chrono::milliseconds grace) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    // Polled, so that a quit is never held up by a program that does not end.
    std::optional<std::chrono::steady_clock::time_point> give_up;
    for (int status = 0;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended < 0 && errno == EINTR) continue;
        if (ended != 0) return true;
        if (stop.stop_requested() && !give_up) give_up = std::chrono::steady_clock::now() + grace;
        if (give_up && std::chrono::steady_clock::now() >= *give_up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace omvara
