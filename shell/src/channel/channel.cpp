#include "channel/channel.hpp"

#include <nlohmann/json.hpp>

#include "base/bounded_json.hpp"
#include "channel/commands.hpp"

namespace omvara {

namespace {

using nlohmann::json;

std::string text_at(const json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Error texts may quote what the page sent; bytes that are not UTF-8 are replaced, not thrown.
std::string error_reply(const std::string& error) {
    return json{{"error", error}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string answer_channel_message(App& app, const ChannelMessage& message) {
    const json call = parse_bounded_json(message.text).value;
    if (!call.is_object()) return error_reply("the shell could not read the call");
    const CommandReply reply =
        dispatch_command(app, {message.window_label, text_at(call, "origin"),
                               text_at(call, "command"), text_at(call, "args")});
    return reply.ok ? "{\"value\":" + reply.json + "}" : error_reply(reply.error);
}

}  // namespace omvara
