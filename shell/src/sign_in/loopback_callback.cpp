/*
 * Checks a request read from the browser against the one accepted callback, and builds the two
 * fixed HTTP answers. callback_code cuts out the first line, then requires GET, the target prefix,
 * a code of allowed characters and a state equal to the expected one. found_answer and
 * not_found_answer each build their text once, in a function static, and return it by reference.
 */
#include "sign_in/loopback_callback.hpp"

#include <algorithm>

namespace omvara {

namespace {

constexpr std::string_view kTargetStart = "/google-return?code=";
constexpr std::string_view kStateSeparator = "&s=";

bool is_code(std::string_view code) {
    // Only 16 to 128 characters from A–Z, a–z, 0–9, '-' and '_' pass, so an empty code or one of
    // 200 characters fails.
    return code.size() >= 16 && code.size() <= 128 &&
           std::all_of(code.begin(), code.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

std::string answer(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Cache-Control: no-store\r\n"
           "Connection: close\r\n"
           "\r\n" +
           std::string(body);
}

}  // namespace

// Bytes are compared as they came: a good request is plain ASCII, so decoding the text first
// (replacing invalid UTF-8) would not change which requests pass.
std::optional<std::string> callback_code(std::string_view request, std::string_view state) {
    if (request.empty()) return std::nullopt;
    std::string_view line = request.substr(0, request.find('\n'));
    // The carriage return is dropped only when a newline was found; without one, a trailing '\r'
    // stays in the target and the state no longer matches.
    if (line.size() < request.size() && line.ends_with('\r')) line.remove_suffix(1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, space) != "GET") return std::nullopt;
    std::string_view target = line.substr(space + 1);
    // Everything from the next space on, such as " HTTP/1.1", is cut away, so only the path and
    // its query are compared.
    target = target.substr(0, target.find(' '));
    if (!target.starts_with(kTargetStart)) return std::nullopt;
    target.remove_prefix(kTargetStart.size());
    const size_t separator = target.find(kStateSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string_view code = target.substr(0, separator);
    // The state must be all that follows "&s=", so "&s=abc&x=1" fails for the state "abc".
    if (!is_code(code) || target.substr(separator + kStateSeparator.size()) != state)
        return std::nullopt;
    return std::string(code);
}

const std::string& found_answer() {
    static const std::string text =
        answer("200 OK",
               "<!doctype html><meta charset=\"utf-8\"><title>Omvara</title><p>You can close this "
               "tab and return to Omvara.</p>");
    return text;
}

const std::string& not_found_answer() {
    static const std::string text = answer("404 Not Found", "Not found.");
    return text;
}

}  // namespace omvara
