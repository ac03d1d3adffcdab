// Page commands from any frame: permission, argument parsing and checks, the command bodies, and
// the reply as the page receives it. Every reply must encode without throwing. An input is the
// window label, the origin and the command name, one a line, then the arguments' text.
#include "active_count.hpp"
#include "bounded_json.hpp"
#include "commands.hpp"
#include "fuzz_app.hpp"
#include "input_parts.hpp"

namespace {

using namespace omvara;

void check_encodes(const CommandReply& reply) {
    if (reply.ok) {
        if (parse_bounded_json(reply.json).value.is_discarded())
            fuzzing::broken("a result is JSON");
        return;
    }
    try {
        (void)nlohmann::json{{"error", reply.error}}.dump();
    } catch (const nlohmann::json::exception&) {
        fuzzing::broken("an error text encodes as JSON");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // No Shield: its shortcut threads would only slow the search; its argument is still checked.
    static fuzzing::FuzzApp fuzz;
    static const bool counting = [] {
        auto count = std::make_shared<ActiveCount>();
        count->set_item_text = [](const std::string&) {};
        return fuzz.app.states.manage(count);
    }();
    (void)counting;
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    CommandCall call;
    call.window_label = fuzzing::next_part(rest);
    call.origin = fuzzing::next_part(rest);
    call.command = fuzzing::next_part(rest);
    call.args_json = rest;
    check_encodes(dispatch_command(fuzz.app, call));
    return 0;
}
