/*
 * Wires an App into its window shell and then runs it. compose checks the hotkey text, registers
 * the shell's facilities, puts an offline queue and a shield under the app's managed states, and
 * hands the shell three callbacks that reach back into the same App. run_shell builds the App,
 * composes it and then runs the shell. The setup callback loads the offline queue and then creates
 * the main window.
 */
#include "startup.hpp"

#include <iostream>
#include <memory>

#include "commands.hpp"
#include "main_window.hpp"
#include "offline_queue.hpp"
#include "shield.hpp"
#include "shortcut.hpp"

namespace omvara {

void setup_app(App& app) {
    load_offline_queue(app);
    create_main_window(app);
}

void on_run_event(App& app, RunEvent event) {
    // Only a Reopen is answered, and a reopen that finds no main window does nothing.
    if (event != RunEvent::Reopen) return;
    if (Window* window = app.shell.find_window(kMainLabel)) {
        window->show();
        window->focus();
    }
}

void compose(App& app) {
    WindowShell& shell = app.shell;
    // The hotkey facility takes the shortcut as text; a text it could not read ends start-up.
    if (!parse_shortcut(kSadhnaHotkey)) throw FatalError("the sadhna hotkey");
    for (auto facility : {Facility::Opener, Facility::Notifications, Facility::Updater,
                          Facility::LoginItem, Facility::Hotkey})
        shell.register_facility(facility);
    app.states.manage(std::make_shared<OfflineQueue>());
    app.states.manage(std::make_shared<Shield>());
    // The handlers hold `app` by reference; run_shell keeps it alive until shell.run returns.
    shell.set_command_handler(
        [&app](const CommandCall& call) { return dispatch_command(app, call); });
    shell.set_setup([&app] { setup_app(app); });
    shell.set_run_event_handler([&app](RunEvent event) { on_run_event(app, event); });
}

int run_shell(WindowShell& shell, const Context& ctx) {
    App app{ctx, shell, {}};
    try {
        compose(app);
    } catch (const FatalError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return shell.run(ctx);
}

}  // namespace omvara
