#pragma once
// Semantic versions as releases name them, and their order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvara {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::string build;                     // after "+"; plays no part in the order

    // Precedence: numbers first, then a pre-release ranks below the same version without one,
    // and pre-releases compare identifier by identifier.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Nothing unless `text` is a whole semantic version ("1.4.0", "2.0.0-rc.1+build.5").
std::optional<Version> parse_version(std::string_view text);

std::string to_string(const Version& version);

}  // namespace omvara
