#pragma once
// The tray icon's menu: the live count, the sitting, the drone, the day's reflection, the
// window, updates and Quit.
#include <vector>

#include "base/app.hpp"

namespace omvara {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Omvara Mini-Sanctum";

// The eight entries, in the order the menu shows them.
std::vector<MenuEntry> tray_menu_entries();

// Builds the menu once, hangs it on the tray icon `main` (if the build made one) and, with the
// window's own section, on the main window (if there is one), and registers ActiveCount with its
// count item. Throws std::runtime_error when a menu cannot be made.
void build_tray_menu(App& app);

}  // namespace omvara
