/*
 * Dispatches a page command. dispatch_command refuses callers framed by another origin or not
 * allowed by the permission table, finds the body by name in kCommands, and parses the arguments
 * with a depth bound. It then runs the body with a CommandArgs that checks each field, serialises
 * the result to JSON text, and turns any exception into an error reply.
 */
#include "channel/commands.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/bounded_json.hpp"
#include "base/command_error.hpp"
#include "channel/command_args.hpp"
#include "queue/offline_queue.hpp"
#include "shield/shield.hpp"
#include "sign_in/google_sign_in.hpp"
#include "tray/active_count.hpp"

namespace omvara {

namespace {

using nlohmann::json;

struct CommandBody {
    std::string_view name;
    std::function<json(App&, const CommandArgs&)> run;
};

// Each entry adapts checked arguments to one command's implementation and wraps its result as
// JSON; set_active_sadhaks returns nothing, so that command answers null.
const CommandBody kCommands[] = {
    {"focus_shield",
     [](App& app, const CommandArgs& args) { return json(focus_shield(app, args.boolean("on"))); }},
    {"take_offline_queue", [](App& app, const CommandArgs&) { return take_offline_queue(app); }},
    {"ack_offline_queue",
     [](App& app, const CommandArgs& args) {
         return json(ack_offline_queue(app, args.strings("ids")));
     }},
    {"stash_offline_queue",
     [](App& app, const CommandArgs& args) {
         return json(stash_offline_queue(app, args.array("sessions")));
     }},
    {"set_active_sadhaks",
     [](App& app, const CommandArgs& args) {
         set_active_sadhaks(app, args.u32("n"));
         return json(nullptr);
     }},
    {"google_sign_in_begin",
     [](App& app, const CommandArgs& args) {
         return json(google_sign_in_begin(app, args.string("startUrl")));
     }},
};

}  // namespace

bool command_permitted(const Context& ctx, std::string_view command, std::string_view label,
                       std::string_view origin) {
    // The label must equal the window pattern exactly, and the first entry naming the command
    // decides; later entries for it are never read.
    if (label != ctx.window_pattern) return false;
    for (const auto& entry : ctx.permissions)
        if (entry.command == command)
            return (entry.local && origin == ctx.local_origin) ||
                   (entry.site && origin == ctx.site);
    return false;
}

CommandReply dispatch_command(App& app, const CommandCall& call) {
    // A frame is the site (or a built-in page) only inside frames of that same origin: another
    // origin's frame above it chooses which of its pages runs there, and how it is shown.
    const auto framer =
        std::find_if(call.ancestors.begin(), call.ancestors.end(),
                     [&](const std::string& above) { return above != call.origin; });
    // With no ancestors, as for a window's own page, no framer is found; with origin o and
    // ancestors {o, o} the check passes, while {o, p} is refused with p named as the framer.
    if (framer != call.ancestors.end() ||
        !command_permitted(app.ctx, call.command, call.window_label, call.origin))
        return {false,
                {},
                "command `" + call.command + "` is not allowed on window `" + call.window_label +
                    "` for origin `" + call.origin + "`" +
                    (framer != call.ancestors.end() ? " inside `" + *framer + "`" : "")};
    const CommandBody* body = nullptr;
    for (const auto& candidate : kCommands)
        if (candidate.name == call.command) body = &candidate;
    if (!body) return {false, {}, "command `" + call.command + "` is not available in this build"};

    // Anything that does not come out as an object, such as an array, is refused, with the depth
    // text when too_deep is set.
    const auto [args, too_deep] = parse_bounded_json(call.args_json);
    if (!args.is_object())
        return {false,
                {},
                "invalid args for command `" + call.command +
                    "`: " + (too_deep ? too_deep_text() : "expected an object")};
    try {
        return {true,
                body->run(app, CommandArgs(call.command, args))
                    .dump(-1, ' ', false, json::error_handler_t::replace),
                {}};
    } catch (const std::exception& e) {
        return {false, {}, e.what()};
    }
}

}  // namespace omvara
