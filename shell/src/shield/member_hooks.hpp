#pragma once
// The member's own programs that the Focus Shield runs: executables named "Omvara Focus On" and
// "Omvara Focus Off" in the app's config folder.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace omvara {

inline constexpr const char* kFocusOnHook = "Omvara Focus On";
inline constexpr const char* kFocusOffHook = "Omvara Focus Off";

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier>; nothing without either.
std::optional<std::filesystem::path> member_hooks_folder(const std::string& identifier);

// What is found under a hook's name in the member's folder.
struct MemberHook {
    std::optional<std::filesystem::path> program;  // the file to run, links resolved
    std::optional<std::string> refusal;            // why an executable there does not run
};

// The hook called `name` in `folder`: a program when an executable file is there that only the
// member could have put there (members_alone.hpp), a refusal when someone else could have.
MemberHook find_member_hook(const std::filesystem::path& folder, const std::string& name);

// How long the Shield waits for one of the member's programs before it goes on without it.
struct HookWaits {
    std::chrono::milliseconds longest{30000};  // a program that hangs must not hold back the next
    std::chrono::milliseconds grace{500};      // once the app ends
};

// Runs `program` with no arguments, its input and output on the null device and no other
// descriptor of the app's, until it ends, `waits.longest` passes, or `waits.grace` passes after
// `stop` is requested. A program still running then finishes on its own: its pid joins
// `left_running`, whose ended programs each call reaps. How it ends, or whether it starts at all,
// is the member's business and is not reported.
void run_member_hook(const std::filesystem::path& program, std::stop_token stop,
                     std::vector<pid_t>& left_running, HookWaits waits = {});

}  // namespace omvara
