// Any answer of the update endpoint, and any version texts: versions parse only in their one
// written form and are totally ordered, and an update is offered only for a newer release with
// an address. An input is the status, the running version, another version, the platform keys
// (comma-separated), one a line, then the body.
#include <charconv>

#include "base/address.hpp"
#include "broken_rule.hpp"
#include "input_parts.hpp"
#include "update/manifest.hpp"
#include "update/platform.hpp"

namespace {

using namespace omvara;

// Text that does not parse gives an empty optional, while a parse whose printed form differs from
// the input stops the run.
std::optional<Version> checked_version(const std::string& text) {
    auto version = parse_version(text);
    if (version && to_string(*version) != text)
        fuzzing::broken("a version parses only from the text it is written as");
    return version;
}

// Copies the version with an empty build part, so two versions can be compared as text with build
// ignored.
std::string without_build(const Version& version) {
    return to_string(Version{version.major, version.minor, version.patch, version.pre_release, {}});
}

// Every pair and every triple is checked; with at most three versions (current, other, offered
// release) that is 27 triples per input.
void check_order(const std::vector<Version>& versions) {
    for (const auto& a : versions)
        for (const auto& b : versions) {
            // 0 <=> (b <=> a) mirrors the reversed comparison: if b <=> a is less, it yields
            // greater, which a <=> b must equal.
            if ((a <=> b) != (0 <=> (b <=> a))) fuzzing::broken("the order is antisymmetric");
            if ((a == b) != (without_build(a) == without_build(b)))
                fuzzing::broken("versions are equal exactly when they differ at most in build");
            for (const auto& c : versions)
                if (a <= b && b <= c && !(a <= c)) fuzzing::broken("the order is transitive");
        }
}

// An empty line falls back to this platform's own keys; "a,,b" gives "a", "", "b", and a trailing
// comma adds no empty key.
std::vector<std::string> keys_of(std::string_view line) {
    if (line.empty()) return platform_keys(this_platform());
    std::vector<std::string> keys;
    while (!line.empty()) keys.push_back(fuzzing::next_part(line, ","));
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    const std::string status_text = fuzzing::next_part(rest);
    // from_chars leaves status as it was on failure or overflow, so a line without leading digits
    // keeps 200, and "404x" reads as 404.
    long status = 200;
    std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
    const auto running = checked_version(fuzzing::next_part(rest));
    const auto other = checked_version(fuzzing::next_part(rest));
    const auto keys = keys_of(fuzzing::next_part(rest));

    // An unparsable running version is checked as a default-constructed Version.
    const Version current = running.value_or(Version{});
    const auto result = read_check_answer(status, rest, current, keys);
    const bool success = status >= 200 && status <= 299;
    // A 204 must be up to date whatever the body, and any status outside 200 to 299, negative ones
    // included, must fail.
    if ((status == 204 && result.outcome != CheckOutcome::UpToDate) ||
        (!success && result.outcome != CheckOutcome::Failed))
        fuzzing::broken("204 is up to date, and a status outside 2xx fails");
    if (result.release.has_value() != (result.outcome == CheckOutcome::Update))
        fuzzing::broken("a release comes with an update only");

    std::vector<Version> versions{current};
    if (other) versions.push_back(*other);
    if (result.release) {
        const Release& release = *result.release;
        if (!(release.version > current)) fuzzing::broken("an update is newer than the running");
        if (!parse_address(release.url)) fuzzing::broken("an update has an address");
        // The same answer, checked with the offered release as the running version, must find
        // nothing newer.
        if (read_check_answer(status, rest, release.version, keys).outcome !=
            CheckOutcome::UpToDate)
            fuzzing::broken("the release offered, once running, is up to date");
        versions.push_back(release.version);
    }
    check_order(versions);
    return 0;
}
