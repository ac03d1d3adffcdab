#pragma once
// The update endpoint's answer: a release manifest, read into what the updater needs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/version.hpp"

namespace omvara {

// A manifest is small; anything longer is not one.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct Release {
    Version version;
    std::string url;                    // the archive's address
    std::string signature;              // Base64 of a minisign signature file
    std::optional<std::uint64_t> size;  // the archive's bytes, when the manifest declares them
};

enum class CheckOutcome { Failed, UpToDate, Update };

struct CheckResult {
    CheckOutcome outcome;
    std::optional<Release> release;  // with Update only
};

// Decides from the endpoint's status and body whether an install that has run versions up to
// `floor` should update: 204 or a release that is not newer → up to date; another 2xx with a valid
// manifest offering a newer release, with an entry under the first of `platform_keys` present →
// update; anything else fails.
CheckResult read_check_answer(long status, std::string_view body, const Version& floor,
                              const std::vector<std::string>& platform_keys);

// Whether `text` is an RFC 3339 date-time ("2025-01-31T09:30:00Z", "...T09:30:00.5+05:30").
bool is_rfc3339(std::string_view text);

}  // namespace omvara
