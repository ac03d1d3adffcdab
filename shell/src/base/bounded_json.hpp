#pragma once
// Parsing JSON from outside the program with a bound on its nesting: copying, comparing and
// writing a JSON value recurse once per level, so a deep enough document would end the process.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace omvara {

// Deep enough for any record a page keeps, shallow enough for every recursion on any stack.
inline constexpr int kJsonDepthLimit = 128;

struct BoundedJson {
    nlohmann::json value;  // discarded when the text is not one JSON value within the bound
    bool too_deep = false;
};

// Parses `text` as one JSON value (whitespace around it allowed), refusing any document with
// arrays or objects nested more than `max_depth` levels. Never recurses and never throws.
BoundedJson parse_bounded_json(std::string_view text, int max_depth = kJsonDepthLimit);

// "nested deeper than N levels"
std::string too_deep_text(int max_depth = kJsonDepthLimit);

}  // namespace omvara
