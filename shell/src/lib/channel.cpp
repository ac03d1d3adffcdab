/*
 * Answers a command request arriving as an HTTP-like request: only POST is taken, the command name
 * is the percent-decoded path without its leading slash, and the body becomes the argument text.
 */
#include "channel.hpp"

#include <nlohmann/json.hpp>

#include "address.hpp"
#include "commands.hpp"

namespace omvara {

SchemeResponse answer_channel_request(App& app, const ChannelRequest& request) {
    if (request.method != "POST")
        return {405, "text/plain", {}, "the command channel takes POST requests"};
    const std::string_view path = request.path;
    const CommandCall call{request.window_label, request.origin,
                           percent_decode(path.starts_with('/') ? path.substr(1) : path),
                           request.body};
    const CommandReply reply = dispatch_command(app, call);
    // Error texts may quote what the page sent; bytes that are not UTF-8 are replaced, not thrown.
    const std::string body = reply.ok
                                 ? "{\"value\":" + reply.json + "}"
                                 : nlohmann::json{{"error", reply.error}}.dump(
                                       -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Refusals also answer 200, with the error in the body; the allow-origin header echoes the
    // caller's origin, or "null" when it is empty.
    return {200,
            "application/json",
            {{"Access-Control-Allow-Origin", request.origin.empty() ? "null" : request.origin},
             {"Cache-Control", "no-store"}},
            body};
}

}  // namespace omvara
