#pragma once
// The Focus Shield: whether a sitting asked for quiet, and what quiets the computer meanwhile.
#include <memory>

#include "base/app.hpp"
#include "base/guarded.hpp"
#include "shield/shield_runner.hpp"

namespace omvara {

struct Shield {
    Guarded<bool> raised{false};
    std::unique_ptr<ShieldRunner> runner;  // nothing: the flag alone is kept
};

// Stores `on`, hands the raise or lower to the Shield's runner without waiting, and returns `on`.
bool focus_shield(App& app, bool on);

// A Shield whose runner waits for `start_shield`.
std::shared_ptr<Shield> make_shield();

// Starts the registered Shield's runner, once this process is known to be the running app (a
// later start that hands over to it must not give back what it raised): the member's programs in
// its config folder, else the Do Not Disturb of the desktop the session names, with its record in
// the app's data folder.
void start_shield(App& app);

}  // namespace omvara
