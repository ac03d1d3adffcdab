/*
 * Routes the hotkey and other show requests to the main window: a press puts the window away only
 * when it is visible, focused and on the chamber; otherwise the window is brought forward, going
 * through open_sanctuary_at when it is not on the chamber.
 */
#include "window/sadhna_hotkey.hpp"

#include "window/chamber_page.hpp"
#include "window/main_window.hpp"

namespace omvara {

namespace {

bool on_chamber(Window& window) {
    const auto address = window.address();
    return address && shows_chamber(*address, "sadhna-chamber");
}

}  // namespace

void handle_sadhna_hotkey(App& app, KeyState state) {
    if (state != KeyState::Pressed) return;
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    if (window->is_visible() && window->is_focused() && on_chamber(*window))
        put_away(app, *window);
    else
        bring_chamber_forward(app);
}

void bring_chamber_forward(App& app) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    if (on_chamber(*window))
        window->bring_forward();
    else
        open_sanctuary_at(app, kChamberPath);
}

}  // namespace omvara
