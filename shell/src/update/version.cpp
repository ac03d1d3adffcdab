/*
 * Parses and orders semantic versions. parse_version peels off the build metadata after "+", then
 * the pre-release identifiers after "-", and requires exactly three numeric core parts.
 * operator<=> compares the core numbers, then whether a pre-release is present, then the
 * identifiers in turn. to_string writes the parts back in the same layout. The helpers split text
 * without dropping empty parts and reject empty text, so empty identifiers fail parsing.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace omvara {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Empty parts are kept: "1..2" gives "1", "", "2", and an empty text gives one empty part, which
// callers then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    // Leading zeros are refused, so "007" fails while "0" passes; from_chars then rejects values
    // beyond 64 bits.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Digit-only identifiers rank below the others. Two numeric ones compare by length first, which
// holds because parsing refused leading zeros, so "9" < "10". All other pairs compare bytewise in
// ASCII order.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        if (a.size() != b.size())
            return a.size() <=> b.size();  // no leading zeros: longer is larger
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0)
        return c;
    // A version with no pre-release ranks above the same core with one: 1.0.0-rc.1 < 1.0.0.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const size_t common = std::min(pre_release.size(), other.pre_release.size());
    for (size_t i = 0; i < common; ++i)
        if (auto c = compare_identifiers(pre_release[i], other.pre_release[i]); c != 0) return c;
    // When all shared identifiers match, more identifiers rank higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    // The build comes off first, so a "-" inside it is not taken for the pre-release start:
    // "1.0.0+a-b" has build "a-b" and no pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!identifier_chars(part)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash starts the pre-release; later dashes stay inside identifiers, so
    // "1.0.0-x-y.2" gives "x-y" and "2".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            const bool leading_zero = all_digits(part) && part.size() > 1 && part[0] == '0';
            if (!identifier_chars(part) || leading_zero) return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string to_string(const Version& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    for (size_t i = 0; i < version.pre_release.size(); ++i)
        text += (i == 0 ? "-" : ".") + version.pre_release[i];
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace omvara
