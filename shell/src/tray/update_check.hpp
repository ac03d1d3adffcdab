#pragma once
// The update check that the tray's "Check for Updates..." starts.
#include "app.hpp"

namespace omvara {

// Runs on the background runner, never on the user-interface thread. Checking, verifying and
// installing releases is not part of this build yet, so the check ends at once.
void run_update_check(App& app);

}  // namespace omvara
