#pragma once
// The update check that the tray's "Check for Updates..." starts: check, download, install and
// restart, told to the member by notifications that the Focus Shield holds back.
#include <atomic>
#include <filesystem>
#include <stop_token>

#include "base/app.hpp"
#include "update/http_get.hpp"

namespace omvara {

// Shared state of the update checks, registered once at start-up.
struct UpdateChecks {
    std::atomic<bool> running{false};  // a check, download or install is under way
    HttpRoute route;                   // test builds only
    std::filesystem::path executable;  // the running binary, read at start, before any update
};

// Hands one check to the background runner and returns at once; a click while one is under way
// starts nothing, since two installs at once could corrupt the installed folder, and says so.
void start_update_check(App& app);

// The check itself, on the background runner. After a successful install it asks the shell to
// exit with kRestartExitCode and leaves further checks shut out; otherwise it opens them again
// before it tells the member how it ended.
// Once `stop` is requested it ends within about 100 ms and replaces nothing.
void run_update_check(App& app, UpdateChecks& checks, std::stop_token stop = {});

// Records the running version as run by this install, so that no update goes below it.
void note_running_version(App& app);

}  // namespace omvara
