#pragma once
// The member's own programs that the Focus Shield runs: executables named "Omvara Focus On" and
// "Omvara Focus Off" in the app's config folder.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace omvara {

inline constexpr const char* kFocusOnHook = "Omvara Focus On";
inline constexpr const char* kFocusOffHook = "Omvara Focus Off";

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier>; nothing without either.
std::optional<std::filesystem::path> member_hooks_folder(const std::string& identifier);

// The hook called `name` in `folder` when it is an executable file.
std::optional<std::filesystem::path> member_hook(const std::filesystem::path& folder,
                                                 const std::string& name);

// Whether the member has put either hook in `folder`.
bool member_hooks_present(const std::filesystem::path& folder);

// Runs `program` with no arguments, its input and output on the null device, until it ends.
// Once `stop` is requested the wait lasts `grace` more at most: the program then finishes on its
// own. False when it could not be started.
bool run_member_hook(const std::filesystem::path& program, std::stop_token stop,
                     std::chrono::milliseconds grace = std::chrono::milliseconds(500));

}  // namespace omvara
