#include "tray/window_menu.hpp"

#include <stdexcept>

#include "tray/about_box.hpp"
#include "tray/login_item.hpp"
#include "window/main_window.hpp"

namespace omvara {

std::vector<MenuEntry> window_menu_entries(bool starts_at_login) {
    return {
        {kLoginItemId, "Start at Login", true, false, starts_at_login},
        {kAboutItemId, "About Omvara"},
    };
}

void build_window_menu(App& app, std::shared_ptr<Menu> tray_menu) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    std::shared_ptr<Menu> own = app.shell.create_menu(window_menu_entries(starts_at_login(app)));
    MenuItem* check = own->item(kLoginItemId);
    if (!check) throw std::runtime_error("the window menu has no Start at Login item");
    auto state = std::make_shared<LoginItem>();
    state->check = std::shared_ptr<MenuItem>(own, check);  // keeps the menu alive with it
    app.states.manage(state);
    // The member may have removed the entry by hand since the menu last showed.
    window->set_menu(
        {{std::move(tray_menu), std::move(own)}, [&app] { show_start_at_login(app); }});
}

}  // namespace omvara
