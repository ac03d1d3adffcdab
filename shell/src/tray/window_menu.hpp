#pragma once
// The main window's menu: the tray's items, then what belongs to the window alone (Start at
// Login, About), which the tray keeps out of its own menu.
#include <memory>
#include <vector>

#include "base/app.hpp"

namespace omvara {

// The window's own section; `starts_at_login` is the check item's state.
std::vector<MenuEntry> window_menu_entries(bool starts_at_login);

// Hangs `tray_menu` and the window's own section on the main window, if there is one, and
// registers LoginItem with the section's check item. Throws std::runtime_error when the section
// cannot be made.
void build_window_menu(App& app, std::shared_ptr<Menu> tray_menu);

}  // namespace omvara
