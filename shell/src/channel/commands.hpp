#pragma once
// The page-command dispatcher: who may call what, argument checks, and the command bodies.
#include <string>
#include <vector>

#include "base/app.hpp"

namespace omvara {

// A page command as the channel delivered it.
struct CommandCall {
    std::string window_label;
    std::string origin;  // the calling frame's security origin, as the engine reports it
    std::string command;
    std::string args_json;
    // The origins of the frames above the caller, nearest first; none for a window's own page.
    std::vector<std::string> ancestors = {};
};

struct CommandReply {
    bool ok;
    std::string json;   // the result when ok
    std::string error;  // the plain error string otherwise
};

// Whether the permission table lets `origin`, in the window labelled `label`, invoke `command`.
bool command_permitted(const Context& ctx, std::string_view command, std::string_view label,
                       std::string_view origin);

CommandReply dispatch_command(App& app, const CommandCall& call);

}  // namespace omvara
