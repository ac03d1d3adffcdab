// Any bytes the browser, or anything else on the machine, sends to the sign-in listener: only a
// good callback for the attempt's state gives a code, any good callback does, and the answer is
// one of the two fixed answers. An input is the attempt's state, a line, then the request.
#include <algorithm>

#include "broken_rule.hpp"
#include "input_parts.hpp"
#include "sign_in/loopback_callback.hpp"

namespace {

using namespace omvara;

bool url_safe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool is_code(std::string_view code) {
    return code.size() >= 16 && code.size() <= 128 &&
           std::all_of(code.begin(), code.end(), url_safe);
}

std::string callback(std::string_view code, std::string_view state) {
    return "GET /google-return?code=" + std::string(code) + "&s=" + std::string(state) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// An answer is whole: the browser reads exactly its body.
bool well_formed(const std::string& answer) {
    const size_t head_end = answer.find("\r\n\r\n");
    const std::string length = "Content-Length: " + std::to_string(answer.size() - head_end - 4);
    return head_end != std::string::npos && answer.find(length + "\r\n") < head_end;
}

// What the listener does with one read: the answer, and the code it hands on.
std::optional<std::string> answer_request(std::string_view request, std::string_view state) {
    const auto code = callback_code(request, state);
    const std::string& answer = code ? found_answer() : not_found_answer();
    if (answer.starts_with("HTTP/1.1 200 OK\r\n") != code.has_value())
        fuzzing::broken("only a good callback is answered 200");
    // Nothing of a request can reach an answer that stays the same text for every request.
    static const std::string found = found_answer(), not_found = not_found_answer();
    if (answer != (code ? found : not_found)) fuzzing::broken("the answers are fixed texts");
    return code;
}

void check_any_request(std::string_view request, std::string_view state) {
    const auto code = answer_request(request, state);
    if (!code) return;
    if (!is_code(*code)) fuzzing::broken("a code is 16 to 128 URL-safe characters");
    const std::string start = "GET /google-return?code=" + *code + "&s=" + std::string(state);
    if (!request.starts_with(start)) fuzzing::broken("a good callback names the code and state");
    const auto after = request.substr(start.size());
    if (!(after.empty() || after[0] == ' ' || after[0] == '\n' || after.starts_with("\r\n")))
        fuzzing::broken("the state matched whole, not as a prefix");
}

// A good callback built from the input's URL-safe bytes is always accepted, and only for its
// own state and with a code of the right length.
void check_good_callback(std::string_view request, std::string_view state) {
    if (state.empty() || !std::all_of(state.begin(), state.end(), url_safe)) return;
    std::string code;
    std::copy_if(request.begin(), request.end(), std::back_inserter(code), url_safe);
    code.resize(std::min<size_t>(code.size(), 128));
    if (code.size() < 16) return;
    if (answer_request(callback(code, state), state) != code)
        fuzzing::broken("a good callback gives its code");
    if (answer_request(callback(code, std::string(state) + "x"), state) ||
        answer_request(callback(code, state.substr(1)), state))
        fuzzing::broken("a callback with another state gives nothing");
    if (answer_request(callback(code.substr(1, 15), state), state) ||
        (code.size() == 128 && answer_request(callback(code + "A", state), state)))
        fuzzing::broken("a code of the wrong length gives nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool answers_whole =
        well_formed(found_answer()) && well_formed(not_found_answer());
    if (!answers_whole) fuzzing::broken("each answer's length is its body's");
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    const std::string state = fuzzing::next_part(rest);
    check_any_request(rest, state);
    check_good_callback(rest, state);
    return 0;
}
