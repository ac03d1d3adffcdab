#pragma once
// What each item of the app's menus does (the tray's, and the window's own); every menu event of
// the application arrives here.
#include <string>

#include "base/app.hpp"

namespace omvara {

// Dispatches on the exact id; unknown ids, and the greyed-out count, do nothing.
void handle_menu_event(App& app, const std::string& id);

}  // namespace omvara
