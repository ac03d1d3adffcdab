/*
 * Ties the Focus Shield to the app's shared state. make_shield builds it with a runner that writes
 * its notes to the standard error, start_shield hands that runner its ways, and focus_shield
 * stores the wanted state and passes it on.
 */
#include "shield/shield.hpp"

#include <iostream>

#include "base/command_error.hpp"
#include "base/desktop.hpp"
#include "shield/member_hooks.hpp"
#include "shield/shield_record.hpp"

namespace omvara {

bool focus_shield(App& app, bool on) {
    auto shield = app.states.get<Shield>();
    if (!shield) throw CommandError("the Focus Shield is not registered");
    shield->raised.try_with([on](bool& raised) { raised = on; });
    if (shield->runner) shield->runner->request(on);
    return on;
}

std::shared_ptr<Shield> make_shield() {
    auto shield = std::make_shared<Shield>();
    shield->runner = std::make_unique<ShieldRunner>(std::cerr);
    return shield;
}

void start_shield(App& app) {
    const auto shield = app.states.get<Shield>();
    // A Shield registered without a runner keeps only the flag, so there is nothing to start.
    if (!shield || !shield->runner) return;
    const auto data = app.shell.data_dir();
    shield->runner->start(
        {.hooks_folder = member_hooks_folder(app.ctx.identity.identifier),
         .desktop = app.shell.do_not_disturb(current_desktop(), app.ctx.identity.identifier),
         .record_file = data ? std::optional(*data / kShieldRecordFile) : std::nullopt});
}

}  // namespace omvara
