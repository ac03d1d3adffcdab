/*
 * Maps each menu item id to what it does through a fixed table, which handle_menu_event scans for
 * an exact match. toggle_drone is the one handler written here; the others open a page, quit, or
 * call into the other tray modules.
 */
#include "tray/menu_actions.hpp"

#include <string_view>

#include "tray/about_box.hpp"
#include "tray/bodh_vani.hpp"
#include "tray/login_item.hpp"
#include "tray/update_check.hpp"
#include "window/chamber_page.hpp"
#include "window/main_window.hpp"

namespace omvara {

namespace {

// The script checks that the page's object exists before calling it, so a page without it
// evaluates harmlessly instead of raising an error.
constexpr const char* kToggleDroneScript = "window.VYRNChamber && window.VYRNChamber.toggleDrone()";

// Flips the drone where a chamber shows; elsewhere brings the chamber forward, drone untouched.
// A minimized window stays minimized: the drone is heard, not seen.
void toggle_drone(App& app) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    const auto address = window->address();
    if (!address || !shows_chamber(*address, "chamber")) {
        open_sanctuary_at(app, kChamberPath);
        return;
    }
    window->show();
    window->focus();
    window->evaluate(kToggleDroneScript);
}

struct MenuAction {
    std::string_view id;
    void (*run)(App&);
};

// Ids must match those given by tray_menu_entries and window_menu_entries. "count" has no entry,
// so its events fall through. With duplicate ids, only the first would ever run.
const MenuAction kActions[] = {
    {"start", [](App& app) { open_sanctuary_at(app, "/sadhna-chamber?start=60"); }},
    {"drone", toggle_drone},
    {"bodh", show_bodh_vani},
    {"open", [](App& app) { open_sanctuary_at(app, "/portal"); }},
    {"updates", start_update_check},
    {"quit", [](App& app) { app.shell.exit(0); }},
    {kLoginItemId, toggle_start_at_login},
    {kAboutItemId, show_about_box},
};

}  // namespace

// A linear scan over eight entries; the first match runs and the function returns at once.
void handle_menu_event(App& app, const std::string& id) {
    for (const auto& action : kActions)
        if (action.id == id) return action.run(app);
}

}  // namespace omvara
