#pragma once
// Parsed addresses, as the navigation policy and the router need them.
#include <optional>
#include <string>
#include <string_view>

namespace omvara {

struct Address {
    std::string text;                 // the whole address
    std::string scheme;               // lower case
    std::optional<std::string> host;  // only for addresses with an authority
};

// Nothing when `text` is not an absolute address.
std::optional<Address> parse_address(std::string_view text);

// Every byte but ASCII letters, digits and "-._~/" becomes "%XX" (upper-case hex).
std::string percent_encode_path(std::string_view path);

}  // namespace omvara
