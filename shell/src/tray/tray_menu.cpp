/*
 * Builds the tray menu from a fixed entry list and attaches it to the tray icon and, through
 * build_window_menu, to the main window. It then registers an ActiveCount state that holds the
 * count item. The count item is looked up first, so a menu without it throws before anything is
 * attached.
 */
#include "tray/tray_menu.hpp"

#include <memory>
#include <stdexcept>

#include "tray/active_count.hpp"
#include "tray/window_menu.hpp"

namespace omvara {

std::vector<MenuEntry> tray_menu_entries() {
    return {
        {"count", count_label(std::nullopt), false},
        {"start", "🪔 Start 60-Minute Sadhna"},
        {"drone", "🎵 Toggle 432 Hz Ambient Tanpura"},
        {"bodh", "📖 Today's Bodh Vani"},
        {"", "", false, true},  // a line between the practice and the app
        {"open", "Open Sanctuary Window"},
        {"updates", "Check for Updates..."},
        {"quit", "Quit Omvara"},
    };
}

void build_tray_menu(App& app) {
    std::shared_ptr<Menu> menu = app.shell.create_menu(tray_menu_entries());
    MenuItem* count = menu->item("count");
    if (!count) throw std::runtime_error("the tray menu has no count item");
    if (TrayIcon* tray = app.shell.find_tray(kTrayId)) {
        tray->set_menu(menu);
        tray->set_tooltip(kTrayTooltip);
    }
    build_window_menu(app, menu);
    auto state = std::make_shared<ActiveCount>();
    // The aliasing constructor points at the item but shares ownership of the whole menu.
    state->item = std::shared_ptr<MenuItem>(menu, count);  // keeps the menu alive with it
    app.states.manage(state);
}

}  // namespace omvara
