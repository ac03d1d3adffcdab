#include "channel/channel.hpp"

#include <nlohmann/json.hpp>

#include "base/bounded_json.hpp"
#include "channel/commands.hpp"

namespace omvara {

namespace {

using nlohmann::json;

// The envelope is one object of strings and one array of them: nothing in it nests deeper.
constexpr int kEnvelopeDepth = 2;

std::string text_at(const json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The origins of the frames above the caller; nothing when they are not all named.
std::optional<std::vector<std::string>> ancestors_of(const json& message) {
    const auto it = message.find("ancestors");
    if (it == message.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> origins;
    for (const auto& origin : *it) {
        if (!origin.is_string()) return std::nullopt;
        origins.push_back(origin.get<std::string>());
    }
    return origins;
}

// Error texts may quote what the page sent; bytes that are not UTF-8 are replaced, not thrown.
std::string error_reply(std::string_view error) {
    return json{{"error", error}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string answer_channel_message(App& app, const ChannelMessage& message) {
    if (message.text.size() > kChannelMessageLimit) return error_reply(kChannelTooLarge);
    const json call = parse_bounded_json(message.text, kEnvelopeDepth).value;
    auto ancestors = call.is_object() ? ancestors_of(call) : std::nullopt;
    if (!ancestors) return error_reply("the shell could not read the call");
    const CommandReply reply = dispatch_command(
        app, {message.window_label, text_at(call, "origin"), text_at(call, "command"),
              text_at(call, "args"), std::move(*ancestors)});
    return reply.ok ? "{\"value\":" + reply.json + "}" : error_reply(reply.error);
}

}  // namespace omvara
