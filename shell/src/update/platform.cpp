/*
 * Names this build's platform the way releases do and fills those names into the endpoint address.
 * this_platform picks the table row for the build's system, platform_keys turns it into the
 * manifest keys tried in order, and fill_endpoint substitutes the same values for each placeholder
 * spelling.
 */
#include "update/platform.hpp"

#include <cstdio>
#include <utility>

namespace omvara {

namespace {

// The names releases use; the macOS row waits for its backend.
struct OsName {
    std::string_view os;
    const char* target;
    const char* bundle_type;
};

// Each row maps the build's system to the target and bundle type releases use.
constexpr OsName kOsNames[] = {{"linux", "linux", "tar"}, {"macos", "darwin", "app"}};

constexpr std::string_view kThisOs =
#if defined(__APPLE__)
    "macos";
#else
    "linux";
#endif

constexpr const char* kArch =
#if defined(__aarch64__)
    "aarch64";
#else
    "x86_64";
#endif

std::string encode_version(std::string_view version) {
    std::string out;
    for (unsigned char c : version) {
        // Control characters, DEL and '+' are escaped in uppercase hex: "1.2.3+build.7" becomes
        // "1.2.3%2Bbuild.7". The four-byte buffer holds "%2B" and its terminator.
        if (c < 0x20 || c == 0x7f || c == '+') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains a placeholder is
    // not expanded again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

Platform this_platform() {
    for (const auto& name : kOsNames)
        if (name.os == kThisOs) return {name.target, kArch, name.bundle_type};
    return {};
}

std::vector<std::string> platform_keys(const Platform& platform) {
    // For linux, x86_64, tar: "linux-x86_64-tar", then "linux-x86_64".
    return {platform.target + "-" + platform.arch + "-" + platform.bundle_type,
            platform.target + "-" + platform.arch};
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          const Platform& platform) {
    // Only the version is encoded; target, arch and bundle type come from the fixed table and are
    // inserted as they are.
    const std::pair<std::string_view, std::string> values[] = {
        {"current_version", encode_version(current_version)},
        {"target", platform.target},
        {"arch", platform.arch},
        {"bundle_type", platform.bundle_type},
    };
    std::string text(endpoint);
    for (const auto& [name, value] : values) {
        const std::string n(name);
        // Each name is replaced in three spellings: literal braces, and percent-encoded braces in
        // upper and in lower case hex.
        for (const auto& form : {"{{" + n + "}}", "%7B%7B" + n + "%7D%7D", "%7b%7b" + n + "%7d%7d"})
            replace_all(text, form, value);
    }
    return text;
}

}  // namespace omvara
