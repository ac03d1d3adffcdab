#include "shield/shield.hpp"

#include <iostream>

#include "base/command_error.hpp"
#include "base/desktop.hpp"
#include "shield/member_hooks.hpp"

namespace omvara {

bool focus_shield(App& app, bool on) {
    auto shield = app.states.get<Shield>();
    if (!shield) throw CommandError("the Focus Shield is not registered");
    shield->raised.try_with([on](bool& raised) { raised = on; });
    if (shield->runner) shield->runner->request(on);
    return on;
}

std::shared_ptr<Shield> make_shield(App& app) {
    auto shield = std::make_shared<Shield>();
    ShieldWays ways{
        .hooks_folder = member_hooks_folder(app.ctx.identity.identifier),
        .desktop = app.shell.do_not_disturb(current_desktop(), app.ctx.identity.identifier)};
    shield->runner = std::make_unique<ShieldRunner>(std::move(ways), std::cerr);
    return shield;
}

}  // namespace omvara
