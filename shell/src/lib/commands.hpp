#pragma once
// The page-command dispatcher: who may call what, argument checks, and the command bodies.
#include "app.hpp"

namespace omvara {

// Whether the permission table lets `origin`, in the window labelled `label`, invoke `command`.
bool command_permitted(const Context& ctx, std::string_view command, std::string_view label,
                       std::string_view origin);

CommandReply dispatch_command(App& app, const CommandCall& call);

}  // namespace omvara
