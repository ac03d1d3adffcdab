#pragma once
// The application handle that handlers receive: context, window shell and shared states.
#include "context.hpp"
#include "state_registry.hpp"
#include "window_shell.hpp"

namespace omvara {

struct App {
    const Context& ctx;
    WindowShell& shell;
    StateRegistry states;
};

}  // namespace omvara
