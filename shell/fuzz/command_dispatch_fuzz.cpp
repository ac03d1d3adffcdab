// Page commands from any frame through the channel: the message, permission, argument parsing
// and checks, the command bodies, and the answer as the page receives it. Every answer must be a
// JSON object holding a value or an error. An input is the window label, the origin and the
// command name, one a line, then the arguments' text; the same bytes after the label are also
// tried as a whole message.
#include "base/bounded_json.hpp"
#include "channel/channel.hpp"
#include "fuzz_app.hpp"
#include "input_parts.hpp"
#include "tray/active_count.hpp"

namespace {

using namespace omvara;
using nlohmann::json;

void check_answer(const std::string& answer) {
    const json reply = parse_bounded_json(answer).value;
    if (!reply.is_object() || reply.size() != 1 ||
        !(reply.contains("value") || (reply.contains("error") && reply["error"].is_string())))
        fuzzing::broken("an answer is {\"value\": ...} or {\"error\": text}");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // No Shield: its runner would only slow the search; its argument is still checked.
    static fuzzing::FuzzApp fuzz;
    static const bool counting = [] {
        auto count = std::make_shared<ActiveCount>();
        count->item = std::make_shared<testing::FakeMenuItem>(MenuEntry{"count", "", false});
        return fuzz.app.states.manage(count);
    }();
    (void)counting;
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    const std::string label(fuzzing::next_part(rest));
    const std::string_view whole = rest;
    const std::string origin(fuzzing::next_part(rest));
    const std::string command(fuzzing::next_part(rest));
    // The shell's own script writes the message, so its text is always JSON; what the page
    // chooses are the strings inside it.
    const std::string message =
        json{{"origin", origin}, {"command", command}, {"args", std::string(rest)}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
    check_answer(answer_channel_message(fuzz.app, {label, message}));
    check_answer(answer_channel_message(fuzz.app, {label, std::string(whole)}));
    return 0;
}
