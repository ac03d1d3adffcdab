#include "startup.hpp"

#include <iostream>
#include <memory>

#include "channel.hpp"
#include "desktop_actions.hpp"
#include "installation.hpp"
#include "main_window.hpp"
#include "menu_actions.hpp"
#include "offline_queue.hpp"
#include "sadhna_hotkey.hpp"
#include "shield.hpp"
#include "tray_menu.hpp"
#include "update_check.hpp"

namespace omvara {

void setup_app(App& app) {
    load_offline_queue(app);
    create_main_window(app);
    build_tray_menu(app);
}

void on_run_event(App& app, RunEvent event) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    if (event == RunEvent::Reopen) {
        window->show();
        window->focus();
    } else if (event == RunEvent::TrayGone && !window->is_visible()) {
        // Hidden behind a tray that is gone: back in the task list, without taking the screen.
        window->minimize();
        window->show();
    }
}

void compose(App& app, const HttpRoute& route) {
    WindowShell& shell = app.shell;
    const auto hotkey = parse_shortcut(kSadhnaHotkey);
    if (!hotkey) throw FatalError("the sadhna hotkey");
    shell.set_hotkey(
        *hotkey, [&app](KeyState state) { handle_sadhna_hotkey(app, state); },
        [&app] { tell_hotkey_unavailable(app); });
    app.states.manage(std::make_shared<OfflineQueue>());
    app.states.manage(std::make_shared<Shield>());
    auto updates = std::make_shared<UpdateChecks>();
    updates->route = route;
    updates->executable = running_executable();
    app.states.manage(std::move(updates));
    shell.set_channel_handler(
        [&app](const ChannelMessage& message) { return answer_channel_message(app, message); });
    shell.set_menu_event_handler([&app](const std::string& id) { handle_menu_event(app, id); });
    shell.set_setup([&app] { setup_app(app); });
    shell.set_run_event_handler([&app](RunEvent event) { on_run_event(app, event); });
    shell.set_action_handler([&app](const std::string& name) { run_desktop_action(app, name); });
}

int run_shell(WindowShell& shell, const Context& ctx, const HttpRoute& route) {
    App app{ctx, shell, {}};
    try {
        compose(app, route);
    } catch (const FatalError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return shell.run(ctx);
}

}  // namespace omvara
