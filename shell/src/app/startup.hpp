#pragma once
// The spine: what runs from process start to the first page, and how run events are treated.
#include "base/app.hpp"
#include "update/http_get.hpp"

namespace omvara {

// Registers everything with the shell, builds the application and runs it; returns the exit code
// (1, with the fatal message on the standard error, when start-up cannot go on).
// `route` leads the updater to a stand-in site; only test builds give one.
int run_shell(WindowShell& shell, const Context& ctx = context(), const HttpRoute& route = {});

// The registrations of `run_shell`: the hotkey, shared states, handlers. Throws FatalError when
// start-up cannot go on.
void compose(App& app, const HttpRoute& route = {});

// The setup step, once the loop is ready: the queue from its file, the main window, the tray menu.
void setup_app(App& app);

void on_run_event(App& app, RunEvent event);

}  // namespace omvara
