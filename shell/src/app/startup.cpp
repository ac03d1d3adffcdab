#include "app/startup.hpp"

#include <iostream>
#include <memory>
#include <system_error>

#include "app/desktop_actions.hpp"
#include "app/hotkey_notice.hpp"
#include "channel/channel.hpp"
#include "queue/offline_queue.hpp"
#include "shield/shield.hpp"
#include "tray/menu_actions.hpp"
#include "tray/tray_menu.hpp"
#include "tray/update_check.hpp"
#include "update/installation.hpp"
#include "update/launcher_entry.hpp"
#include "update/leftovers.hpp"
#include "window/main_window.hpp"
#include "window/sadhna_hotkey.hpp"

namespace omvara {

namespace {

// What a killed run left is looked for away from the UI thread: the first paint waits for none
// of it.
void sweep_leftovers_in_background(App& app) {
    const auto checks = app.states.get<UpdateChecks>();
    if (!checks) return;
    app.shell.run_in_background([executable = checks->executable](std::stop_token) {
        std::error_code error;
        const auto temp_folder = std::filesystem::temp_directory_path(error);
        for (const auto& problem :
             sweep_leftovers(leftover_kinds(find_installation(executable), temp_folder)))
            std::cerr << problem << std::endl;
    });
}

// A release folder's launcher entry names its binary by path: written at its first start, and
// again after an update or a move changed what it would say. Other installs leave it to their
// package.
void update_launcher_in_background(App& app) {
    const auto checks = app.states.get<UpdateChecks>();
    const auto data_home = app.shell.data_home();
    if (!checks || !data_home) return;
    app.shell.run_in_background([executable = checks->executable, data_home = *data_home,
                                 app_id = app.ctx.identity.identifier](std::stop_token) {
        try {
            install_launcher(launcher_files(find_installation(executable), data_home, app_id));
        } catch (const std::exception& e) {
            std::cerr << "omvara: the launcher entry could not be installed: " << e.what()
                      << std::endl;
        }
    });
}

}  // namespace

void setup_app(App& app, bool in_background) {
    start_shield(app);
    note_running_version(app);
    load_offline_queue(app);
    create_main_window(app);
    if (Window* window = app.shell.find_window(kMainLabel); window && in_background)
        put_away(app, *window);
    build_tray_menu(app);
    sweep_leftovers_in_background(app);
    update_launcher_in_background(app);
}

void on_run_event(App& app, RunEvent event) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    if (event == RunEvent::Reopen) {
        window->bring_forward();
    } else if (event == RunEvent::TrayGone && !window->is_visible()) {
        // Hidden behind a tray that is gone: back in the task list, without taking the screen;
        // on the screen where no task list could bring it back.
        if (app.shell.restores_minimized()) window->minimize();
        window->show();
    }
}

void compose(App& app, const StartOptions& options) {
    WindowShell& shell = app.shell;
    const auto hotkey = parse_shortcut(kSadhnaHotkey);
    if (!hotkey) throw FatalError("the sadhna hotkey");
    shell.set_hotkey(
        *hotkey, [&app](KeyState state) { handle_sadhna_hotkey(app, state); },
        [&app](HotkeyShortfall why) { tell_hotkey_unavailable(app, why, current_desktop()); });
    app.states.manage(std::make_shared<OfflineQueue>());
    app.states.manage(make_shield());
    auto updates = std::make_shared<UpdateChecks>();
    updates->route = options.route;
    updates->executable = running_executable();
    app.states.manage(std::move(updates));
    shell.set_channel_handler(
        [&app](const ChannelMessage& message) { return answer_channel_message(app, message); });
    shell.set_menu_event_handler([&app](const std::string& id) { handle_menu_event(app, id); });
    shell.set_setup(
        [&app, in_background = options.in_background] { setup_app(app, in_background); });
    shell.set_run_event_handler([&app](RunEvent event) { on_run_event(app, event); });
    shell.set_action_handler([&app](const std::string& name) { run_desktop_action(app, name); });
}

int run_shell(WindowShell& shell, const Context& ctx, const StartOptions& options) {
    App app{ctx, shell, {}};
    int code;
    try {
        compose(app, options);
        code = shell.run(ctx);
    } catch (const FatalError& e) {
        std::cerr << e.what() << std::endl;
        code = 1;
    }
    // The end, in one order: whatever can still call into `app` stops and is joined first (the
    // shell's sources and threads, then what the states run themselves), and only then does
    // `app` go.
    shell.shut_down();
    app.states.clear();
    return code;
}

}  // namespace omvara
