#pragma once
// What an offered release must say of itself before a byte of it is downloaded: a signature by a
// trusted key whose trusted comment names the offered version and this platform, a size within
// the bound, and a version above everything this install has run.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace omvara {

// Far above any real release; the bound of a download whose manifest declares no size.
inline constexpr std::uint64_t kMaxReleaseBytes = std::uint64_t{256} << 20;

// The trusted comment as the release tool writes it: "omvara <version> <platform key>".
struct SignedName {
    Version version;
    std::string platform_key;
};

std::optional<SignedName> parse_trusted_comment(std::string_view comment);
std::string trusted_comment_for(const Version& version, std::string_view platform_key);

enum class OfferVerdict { Take, UpToDate, Refuse };

struct OfferDecision {
    OfferVerdict verdict;
    std::string reason;  // for Refuse, in the member's words; for UpToDate, for the log
};

// `floor` is the highest version this install has run (at least the running one).
OfferDecision judge_offer(const Release& release, std::span<const MinisignKey> keys,
                          const std::vector<std::string>& platform_keys, const Version& floor);

// How many bytes the download may bring: the declared size, else the fixed bound.
std::uint64_t download_bound(const Release& release);

}  // namespace omvara
