#include "window/sadhna_hotkey.hpp"

#include "window/chamber_page.hpp"
#include "window/main_window.hpp"

namespace omvara {

void handle_sadhna_hotkey(App& app, KeyState state) {
    if (state != KeyState::Pressed) return;
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    const bool visible = window->is_visible();
    const bool in_front = visible && window->is_focused();
    const auto address = window->address();
    if (!address || !shows_chamber(*address, "sadhna-chamber")) {
        open_sanctuary_at(app, kChamberPath);
    } else if (in_front) {
        put_away(app, *window);
    } else {
        window->show();
        window->unminimize();
        window->focus();
    }
}

}  // namespace omvara
