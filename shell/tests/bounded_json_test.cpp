/*
 * Checks parse_bounded_json: arrays and objects each count one level, text nested past the bound
 * is flagged too deep and discarded, invalid text is discarded without that flag, and the default
 * bound is 128 with its message.
 */
#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

namespace omvara {
namespace {

std::string nested_arrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BoundedJson, NestingUpToTheBoundParsesBeyondItIsRefused) {
    enum Outcome { Parsed, TooDeep, Invalid };
    // A scalar has depth 0, so "[]" needs a bound of 1; the object inside an array inside an
    // object needs 3, and text both truncated and deep is reported too deep.
    const struct {
        std::string text;
        int max_depth;
        Outcome outcome;
    } cases[] = {
        {"7", 0, Parsed},
        {"[]", 0, TooDeep},
        {"[]", 1, Parsed},
        {"[[]]", 1, TooDeep},
        {R"({"a":{}})", 1, TooDeep},
        {R"({"a":[1,{"b":2}]})", 3, Parsed},
        {R"({"a":[1,{"b":2}]})", 2, TooDeep},
        {R"([[], [], [[]]])", 2, TooDeep},
        {" \n\t[1, 2]\r\n ", 1, Parsed},
        {nested_arrays(128), 128, Parsed},
        {nested_arrays(129), 128, TooDeep},
        {nested_arrays(100000), 128, TooDeep},
        {std::string(500000, '[') + "{", 128, TooDeep},  // truncated as well as deep
        {"[1] x", 8, Invalid},
        {"[[]", 8, Invalid},
        {"", 8, Invalid},
        {"\xFF[]", 8, Invalid},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_bounded_json(c.text, c.max_depth);
        const auto label = c.text.substr(0, 40) + " within " + std::to_string(c.max_depth);
        EXPECT_EQ(parsed.too_deep, c.outcome == TooDeep) << label;
        EXPECT_EQ(parsed.value.is_discarded(), c.outcome != Parsed) << label;
        // A value within the bound must equal what an unbounded parse gives, so the bound alters
        // nothing below it.
        if (c.outcome == Parsed) {
            EXPECT_EQ(parsed.value, nlohmann::json::parse(c.text)) << label;
        }
    }
}

TEST(BoundedJson, TheDefaultBoundAndItsText) {
    EXPECT_FALSE(parse_bounded_json(nested_arrays(kJsonDepthLimit)).too_deep);
    EXPECT_TRUE(parse_bounded_json(nested_arrays(kJsonDepthLimit + 1)).too_deep);
    EXPECT_EQ(too_deep_text(), "nested deeper than 128 levels");
}

}  // namespace
}  // namespace omvara
