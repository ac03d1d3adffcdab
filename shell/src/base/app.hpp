#pragma once
// The application handle that handlers receive: context, window shell and shared states.
#include "base/context.hpp"
#include "base/state_registry.hpp"
#include "base/window_shell.hpp"

namespace omvara {

struct App {
    const Context& ctx;
    WindowShell& shell;
    StateRegistry states;
};

}  // namespace omvara
