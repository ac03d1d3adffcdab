#pragma once
// Fuzz inputs as text parts, so that seeds stay readable and mutations stay meaningful.
#include <algorithm>
#include <string>
#include <string_view>

namespace omvara::fuzzing {

// The text of `rest` up to the first `separator`; `rest` loses both.
inline std::string next_part(std::string_view& rest, std::string_view separator = "\n") {
    const size_t end = std::min(rest.find(separator), rest.size());
    std::string part(rest.substr(0, end));
    rest.remove_prefix(std::min(end + separator.size(), rest.size()));
    return part;
}

}  // namespace omvara::fuzzing
