#include "base/bounded_json.hpp"

namespace omvara {

BoundedJson parse_bounded_json(std::string_view text, int max_depth) {
    using nlohmann::json;
    BoundedJson result;
    // The parser keeps its own stack on the heap; the callback drops every container that would
    // start below the bound, so nothing deeper is ever built.
    auto within_bound = [&](int depth, json::parse_event_t event, json&) {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= max_depth) result.too_deep = true;
        return !result.too_deep;
    };
    result.value = json::parse(text, within_bound, /*allow_exceptions=*/false);
    if (result.too_deep) result.value = json(json::value_t::discarded);
    return result;
}

std::string too_deep_text(int max_depth) {
    return "nested deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace omvara
