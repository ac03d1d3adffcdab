#pragma once
// The two custom schemes: the built-in pages, and the command channel that pages POST to.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "../window_shell.hpp"

namespace omvara {

// Answers a request of the local origin from the asset table.
void answer_local_request(WebKitURISchemeRequest* request, const Context& ctx);

// Reads a command-channel request into a call; nothing when it is not a command.
std::optional<CommandCall> read_command_call(WebKitURISchemeRequest* request,
                                             const std::string& window_label);

// Finishes a command-channel request with the command's reply.
void answer_command(WebKitURISchemeRequest* request, const CommandCall& call,
                    const CommandReply& reply);

// Refuses a channel request that carries no command.
void refuse_channel_request(WebKitURISchemeRequest* request);

}  // namespace omvara
