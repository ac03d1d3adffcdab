/*
 * Judges an offered release from its manifest entry and its signature file alone. judge_offer runs
 * its checks in a fixed order: version against the floor, declared size, the signature's key and
 * trusted comment, then the signed version and platform key against the offer.
 * parse_trusted_comment and trusted_comment_for read and write the comment's "omvara <version>
 * <platform key>" form, and download_bound caps the later download.
 */
#include "update/release_rules.hpp"

#include <algorithm>

namespace omvara {

namespace {

constexpr std::string_view kProduct = "omvara ";

OfferDecision refuse(std::string reason) {
    return {OfferVerdict::Refuse, std::move(reason)};
}

std::string problem_words(SignatureProblem problem) {
    switch (problem) {
        case SignatureProblem::Unreadable:
            return "its signature could not be read";
        case SignatureProblem::UnknownKey:
            return "it is not signed with a release key this app trusts";
        default:
            // CommentNotSigned and any other value share this wording.
            return "its signature does not verify";
    }
}

}  // namespace

std::optional<SignedName> parse_trusted_comment(std::string_view comment) {
    if (!comment.starts_with(kProduct)) return std::nullopt;
    comment.remove_prefix(kProduct.size());
    // The version runs to the first space after the product name; "omvara 1.5.0 linux-x86_64-tar"
    // gives 1.5.0 and "linux-x86_64-tar".
    const size_t space = comment.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto version = parse_version(comment.substr(0, space));
    const std::string_view key = comment.substr(space + 1);
    // Only lowercase letters, digits, '-' and '_' are allowed, so a second space or any uppercase
    // letter rejects the comment.
    const bool key_chars = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!version || !key_chars) return std::nullopt;
    return SignedName{*version, std::string(key)};
}

std::string trusted_comment_for(const Version& version, std::string_view platform_key) {
    return std::string(kProduct) + to_string(version) + " " + std::string(platform_key);
}

OfferDecision judge_offer(const Release& release, std::span<const MinisignKey> keys,
                          const std::vector<std::string>& platform_keys, const Version& floor) {
    const std::string offered = to_string(release.version);
    // The floor test comes first, so a release no newer is reported as up to date even when its
    // signature would fail.
    if (release.version <= floor)
        return {OfferVerdict::UpToDate, "offered " + offered + ", not above " + to_string(floor)};
    if (release.size && *release.size > kMaxReleaseBytes)
        return refuse("it is larger than any release");
    // Only the signature file is needed here, not the archive, so a bad offer is refused before
    // any download.
    const SignatureOrigin origin = signature_origin(release.signature, keys);
    if (origin.problem != SignatureProblem::None) return refuse(problem_words(origin.problem));
    const auto name = parse_trusted_comment(origin.trusted_comment);
    if (!name) return refuse("its signature does not name its version and system");
    const std::string signed_as = to_string(name->version);
    // An older release, genuinely signed, served as a new one: nothing newer is on offer.
    if (name->version <= floor)
        return {OfferVerdict::UpToDate, "offered as " + offered + " but signed as " + signed_as};
    // The offered and signed versions are compared as printed text.
    if (signed_as != offered)
        return refuse("it is signed as version " + signed_as + ", not " + offered);
    // The signed platform key must equal one of the keys this build looks up.
    if (std::find(platform_keys.begin(), platform_keys.end(), name->platform_key) ==
        platform_keys.end())
        return refuse("it is signed for another system (" + name->platform_key + ")");
    return {OfferVerdict::Take, {}};
}

std::uint64_t download_bound(const Release& release) {
    // A declared 10 MiB bounds the download at 10 MiB; no size gives 256 MiB; a declared size
    // above that is still capped at 256 MiB.
    return std::min(release.size.value_or(kMaxReleaseBytes), kMaxReleaseBytes);
}

}  // namespace omvara
