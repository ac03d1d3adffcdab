#pragma once
// The one window: its creation, its close behaviour and the way other handlers bring it forward.
#include <string_view>

#include "base/app.hpp"
#include "base/fatal_error.hpp"

namespace omvara {

inline constexpr const char* kMainLabel = "main";

// Throws FatalError without a main window entry, std::runtime_error when the window fails.
void create_main_window(App& app);

// Hides the window where the tray can bring it back; elsewhere minimizes it, so that the dock or
// the task list still shows it; on a desktop that could not bring a minimized window back, it
// stays where it is.
void put_away(App& app, Window& window);

// Brings the main window forward, then shows the site path `path` there: directly when the
// window is on the site, through the splash page otherwise.
void open_sanctuary_at(App& app, std::string_view path);

}  // namespace omvara
