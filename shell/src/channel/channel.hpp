#pragma once
// The page-command channel's wire format, so that a backend only carries text. The shell's own
// script in the calling frame's channel world posts {"origin", "command", "args"} (the origin
// read in that world, where page scripts cannot reach; the arguments as JSON text); the answer
// is {"value": result} or {"error": text}.
#include "base/app.hpp"
#include "base/window_shell.hpp"

namespace omvara {

// Never throws: whatever the message holds, the page gets an answer.
std::string answer_channel_message(App& app, const ChannelMessage& message);

}  // namespace omvara
