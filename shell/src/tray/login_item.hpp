#pragma once
// Start at Login: an autostart entry in the member's configuration folder, which the desktop
// runs at each login. The entry itself is the setting, so one removed by hand reads as off.
#include <filesystem>
#include <optional>
#include <string>

#include "base/app.hpp"

namespace omvara {

inline constexpr const char* kLoginItemId = "login";
// What the entry passes: at login the member did not ask for the window.
inline constexpr const char* kBackgroundOption = "--background";

// Where the desktop looks for the app's autostart entry under `config_home`.
std::filesystem::path autostart_file(const std::filesystem::path& config_home,
                                     const Identity& identity);

// The entry that starts `program` (as a desktop entry's Exec names it) in the background.
std::string autostart_entry(const Identity& identity, const std::string& program);

// The window menu's check item, kept in step with the entry.
struct LoginItem {
    std::shared_ptr<MenuItem> check;
};

// Whether the entry is there; false where the member has no configuration folder.
bool starts_at_login(App& app);

// Reads the entry's state into the check item again, on the UI thread.
void show_start_at_login(App& app);

// Writes the entry when there is none, removes it when there is one: away from the UI thread,
// the check item following what the folder then holds. A failure is told on the standard error
// and leaves the check as the folder is.
void toggle_start_at_login(App& app);

}  // namespace omvara
