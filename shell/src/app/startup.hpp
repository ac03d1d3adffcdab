#pragma once
// The spine: what runs from process start to the first page, and how run events are treated.
#include "base/app.hpp"
#include "update/http_get.hpp"

namespace omvara {

// How this start was asked for.
struct StartOptions {
    HttpRoute route = {};        // leads the updater to a stand-in site; only test builds give one
    bool in_background = false;  // started at login: the window waits out of the way
};

// Registers everything with the shell, builds the application and runs it; returns the exit code
// (1, with the fatal message on the standard error, when start-up cannot go on).
int run_shell(WindowShell& shell, const Context& ctx = context(), const StartOptions& options = {});

// The registrations of `run_shell`: the hotkey, shared states, handlers. Throws FatalError when
// start-up cannot go on.
void compose(App& app, const StartOptions& options = {});

// The setup step, once the loop is ready: the queue from its file, the main window (put away at
// once for a start in the background), the tray menu; a release folder's launcher entry is
// brought up to date away from the UI thread.
void setup_app(App& app, bool in_background = false);

void on_run_event(App& app, RunEvent event);

}  // namespace omvara
