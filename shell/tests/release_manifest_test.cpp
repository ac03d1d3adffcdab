// What the updater makes of its endpoint, of the endpoint's answer and of version numbers.
#include <gtest/gtest.h>

#include "update/manifest.hpp"
#include "update/platform.hpp"
#include "update/version.hpp"

namespace omvara::testing {
namespace {

const Platform kLinux{"linux", "x86_64", "tar"};
const Platform kMac{"darwin", "x86_64", "app"};

// Fails the test on text that does not parse, but still returns a default Version so that the
// remaining checks can run.
Version v(const char* text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
}

// Each of the four placeholders is filled, including braces written as %7B/%7D in either case, and
// each repetition is filled; unknown placeholders stay as they are. The version is
// percent-encoded: "1.1.0+build.7" becomes "1.1.0%2Bbuild.7", and a newline and DEL become %0A and
// %7F.
TEST(Endpoint, VariablesAreFilledLiterallyAndWherePercentEncoded) {
    struct Case {
        const char* endpoint;
        const char* version;
        Platform platform;
        const char* expected;
    };
    const Case cases[] = {
        {"https://s/api.php?action=desktop_update&target={{target}}&arch={{arch}}"
         "&current_version={{current_version}}",
         "1.1.0", kLinux,
         "https://s/api.php?action=desktop_update&target=linux&arch=x86_64&current_version=1.1.0"},
        {"https://s/u?v={{current_version}}", "1.1.0+build.7", kLinux,
         "https://s/u?v=1.1.0%2Bbuild.7"},
        {"https://s/u?v={{current_version}}", "1.1.0-rc.1\n\x7f", kLinux,
         "https://s/u?v=1.1.0-rc.1%0A%7F"},
        {"https://s/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{bundle_type}}", "1.0.0", kMac,
         "https://s/darwin/x86_64/app"},
        {"https://s/{{target}}-{{target}}?x={{unknown}}", "1.0.0", kLinux,
         "https://s/linux-linux?x={{unknown}}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_endpoint(c.endpoint, c.version, c.platform), c.expected) << c.endpoint;
}

TEST(Endpoint, PlatformKeysAndThisBuildsNames) {
    // The most specific key comes first, target-arch-bundle and then target-arch; the manifest
    // table relies on this order for which platform entry wins.
    EXPECT_EQ(platform_keys(kMac),
              (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
    // The platform the tests themselves were built for: Linux with tar bundles, on either
    // architecture.
    const Platform here = this_platform();
    EXPECT_EQ(here.target, "linux");
    EXPECT_EQ(here.bundle_type, "tar");
    EXPECT_TRUE(here.arch == "x86_64" || here.arch == "aarch64") << here.arch;
}

// Semantic-version precedence: a release ranks above its pre-releases; numeric identifiers compare
// as numbers (beta.2 < beta.11) and below alphanumeric ones (alpha.1 < alpha.beta); a longer list
// with an equal prefix ranks higher (alpha < alpha.1). The last entry shows that a major number of
// 18446744073709551615 still parses.
TEST(Versions, OrderIncludingPreReleases) {
    // Each is below the next.
    const char* ascending[] = {
        "0.9.9",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.3.9",
        "1.4.0",
        "1.10.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    for (size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    // Versions that differ only in build metadata compare equal.
    EXPECT_EQ(v("1.4.0+build.1"), v("1.4.0+other")) << "build metadata has no rank";
}

// Refused: missing or extra parts, a leading v, leading zeros in numeric parts (including the
// pre-release "01"), empty identifiers, spaces, and 18446744073709551616, one above the largest
// number that parses. Leading v's in a manifest must therefore be stripped before this parser sees
// the text.
TEST(Versions, OnlyWholeSemanticVersionsParse) {
    for (const char* bad :
         {"", "1", "1.4", "1.4.0.1", "v1.4.0", "01.4.0", "1.04.0", "1.4.0-", "1.4.0-01",
          "1.4.0-a..b", "1.4.0+", "1.4.0-a b", "1.-4.0", "18446744073709551616.0.0", " 1.4.0"})
        EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
    // The pre-release part is split at dots, build metadata is kept as one string, and `to_string`
    // gives back the original text.
    const Version full = v("2.0.0-rc.1+build.5");
    EXPECT_EQ(full.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(full.build, "build.5");
    EXPECT_EQ(to_string(full), "2.0.0-rc.1+build.5");
}

// The offered version, url and size are compared only for cases expected to yield Update.
struct ManifestCase {
    const char* name;
    long status;
    const char* body;
    const char* running;
    CheckOutcome outcome;
    const char* version = "";  // of the offered release
    const char* url = "";
    std::optional<std::uint64_t> size = std::nullopt;
};

// A flat manifest: one url and signature at the top level and a v-prefixed version.
const char* kFlat =
    R"({"version":"v1.4.0","url":"https://s/flat.tar.gz","signature":"c2ln","notes":"x"})";

// Rules the table fixes: a platform entry overrides the top-level pair, and the first matching key
// wins whatever the JSON order; with no matching entry the check fails only when the version is
// newer; size must be a positive number; a bad pub_date or missing signature fails even when
// nothing is newer; 204 means up to date; any other 2xx is read; every non-2xx fails, redirects
// included.
const ManifestCase kManifests[] = {
    {"v-prefixed newer version", 200, kFlat, "1.3.9", CheckOutcome::Update, "1.4.0",
     "https://s/flat.tar.gz"},
    {"several leading v's", 200, R"({"version":"vv1.4.0","url":"https://s/a","signature":"s"})",
     "1.3.9", CheckOutcome::Update, "1.4.0", "https://s/a"},
    {"version named `name`", 200, R"({"name":"1.4.0","url":"https://s/a","signature":"s"})",
     "1.3.9", CheckOutcome::Update, "1.4.0", "https://s/a"},
    {"equal version", 200, kFlat, "1.4.0", CheckOutcome::UpToDate},
    {"older version", 200, kFlat, "1.5.0", CheckOutcome::UpToDate},
    {"release over its own pre-release", 200, kFlat, "1.4.0-rc.2", CheckOutcome::Update, "1.4.0",
     "https://s/flat.tar.gz"},
    {"pre-release below the running release", 200,
     R"({"version":"1.4.0-beta","url":"https://s/a","signature":"s"})", "1.4.0",
     CheckOutcome::UpToDate},
    {"platforms over the top-level pair", 200,
     R"({"version":"1.4.0","url":"https://s/top","signature":"top",
         "platforms":{"linux-x86_64":{"url":"https://s/linux","signature":"lin"}}})",
     "1.3.9", CheckOutcome::Update, "1.4.0", "https://s/linux"},
    {"first platform key wins", 200,
     R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://s/second","signature":"b"},
         "linux-x86_64-tar":{"url":"https://s/first","signature":"a"}}})",
     "1.3.9", CheckOutcome::Update, "1.4.0", "https://s/first"},
    {"no entry for this platform", 200,
     R"({"version":"1.4.0","url":"https://s/top","signature":"top",
         "platforms":{"darwin-x86_64":{"url":"https://s/mac","signature":"m"}}})",
     "1.3.9", CheckOutcome::Failed},
    {"no entry, but nothing newer", 200,
     R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"https://s/mac","signature":"m"}}})",
     "1.4.0", CheckOutcome::UpToDate},
    {"a declared size", 200,
     R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://s/a","signature":"s","size":7}}})",
     "1.3.9", CheckOutcome::Update, "1.4.0", "https://s/a", 7},
    {"a size of zero", 200,
     R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://s/a","signature":"s","size":0}}})",
     "1.3.9", CheckOutcome::Failed},
    {"a negative size", 200,
     R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://s/a","signature":"s","size":-7}}})",
     "1.3.9", CheckOutcome::Failed},
    {"a size in words", 200,
     R"({"version":"1.4.0","url":"https://s/a","signature":"s","size":"7 bytes"})", "1.3.9",
     CheckOutcome::Failed},
    {"platform entry without signature", 200,
     R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://s/a"}}})", "1.3.9",
     CheckOutcome::Failed},
    {"pub_date RFC 3339", 200,
     R"({"version":"1.4.0","pub_date":"2025-02-28T23:59:60.25+05:30","url":"https://s/a","signature":"s"})",
     "1.3.9", CheckOutcome::Update, "1.4.0", "https://s/a"},
    {"pub_date a word", 200,
     R"({"version":"1.4.0","pub_date":"yesterday","url":"https://s/a","signature":"s"})", "1.3.9",
     CheckOutcome::Failed},
    {"pub_date a word, nothing newer", 200,
     R"({"version":"1.4.0","pub_date":"yesterday","url":"https://s/a","signature":"s"})", "1.4.0",
     CheckOutcome::Failed},
    {"pub_date not a string", 200,
     R"({"version":"1.4.0","pub_date":20250101,"url":"https://s/a","signature":"s"})", "1.3.9",
     CheckOutcome::Failed},
    {"flat without signature", 200, R"({"version":"1.4.0","url":"https://s/a"})", "1.3.9",
     CheckOutcome::Failed},
    {"flat without signature, nothing newer", 200, R"({"version":"1.4.0","url":"https://s/a"})",
     "1.4.0", CheckOutcome::Failed},
    {"flat without url", 200, R"({"version":"1.4.0","signature":"s"})", "1.3.9",
     CheckOutcome::Failed},
    {"relative url", 200, R"({"version":"1.4.0","url":"/a.tar.gz","signature":"s"})", "1.3.9",
     CheckOutcome::Failed},
    {"no version", 200, R"({"url":"https://s/a","signature":"s"})", "1.3.9", CheckOutcome::Failed},
    {"version not semantic", 200, R"({"version":"1.4","url":"https://s/a","signature":"s"})",
     "1.3.9", CheckOutcome::Failed},
    {"version a number", 200, R"({"version":140,"url":"https://s/a","signature":"s"})", "1.3.9",
     CheckOutcome::Failed},
    {"not an object", 200, R"(["1.4.0"])", "1.3.9", CheckOutcome::Failed},
    {"not JSON", 200, "<html>maintenance</html>", "1.3.9", CheckOutcome::Failed},
    {"empty 200", 200, "", "1.3.9", CheckOutcome::Failed},
    {"204 no content", 204, "", "1.3.9", CheckOutcome::UpToDate},
    {"other 2xx with a manifest", 203, kFlat, "1.3.9", CheckOutcome::Update, "1.4.0",
     "https://s/flat.tar.gz"},
    {"404", 404, kFlat, "1.3.9", CheckOutcome::Failed},
    {"500", 500, "", "1.3.9", CheckOutcome::Failed},
    {"redirect left unfollowed", 302, "", "1.3.9", CheckOutcome::Failed},
};

TEST(Manifest, Table) {
    // For kLinux: "linux-x86_64-tar", then "linux-x86_64".
    const auto keys = platform_keys(kLinux);
    for (const auto& c : kManifests) {
        const CheckResult result = read_check_answer(c.status, c.body, v(c.running), keys);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        // Skips the details unless both the expected and the actual outcome are Update, so
        // `release` is dereferenced only when an update was reported; a wrong outcome has already
        // failed the line above.
        if (c.outcome != CheckOutcome::Update || result.outcome != CheckOutcome::Update) continue;
        EXPECT_EQ(to_string(result.release->version), c.version) << c.name;
        EXPECT_EQ(result.release->url, c.url) << c.name;
        EXPECT_EQ(result.release->size, c.size) << c.name;
    }
}

TEST(Manifest, SizeAndDepthAreBoundedBeforeParsing) {
    const auto keys = platform_keys(kLinux);
    std::string padded = kFlat;
    // Padding the notes with kMaxManifestBytes characters pushes an otherwise valid manifest past
    // the limit, and it must then fail.
    padded.insert(1, R"("notes":")" + std::string(kMaxManifestBytes, 'x') + R"(",)");
    EXPECT_EQ(read_check_answer(200, padded, v("1.0.0"), keys).outcome, CheckOutcome::Failed);

    const auto nested = [](int depth) {
        return R"({"version":"1.4.0","url":"https://s/a","signature":"s","notes":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // Six levels of arrays pass and 100000 fail, so nesting depth is checked before parsing.
    EXPECT_EQ(read_check_answer(200, nested(6), v("1.0.0"), keys).outcome, CheckOutcome::Update);
    EXPECT_EQ(read_check_answer(200, nested(100000), v("1.0.0"), keys).outcome,
              CheckOutcome::Failed);
    // Brackets inside strings are text, not depth.
    const std::string quoted =
        R"({"version":"1.4.0","url":"https://s/a","signature":"s","notes":")" +
        std::string(100, '[') + R"(\"{"})";
    // A hundred '[' and an escaped quote inside a string must neither add depth nor end the string
    // early.
    EXPECT_EQ(read_check_answer(200, quoted, v("1.0.0"), keys).outcome, CheckOutcome::Update);
}

TEST(Manifest, Rfc3339Times) {
    // Lower-case t and z, a leap second of 60, fractional seconds and offsets up to ±14:00 are
    // accepted; 29 February passes only in a leap year (2024, not 2025 or 1900).
    for (const char* good : {"2025-01-31T09:30:00Z", "2024-02-29t00:00:00z", "2025-06-30T23:59:60Z",
                             "2025-01-01T00:00:00.123456-12:00", "1999-12-31T23:59:59+14:00"})
        EXPECT_TRUE(is_rfc3339(good)) << good;
    // Refused: a bare date, a space for T, no zone, a dot without digits, an offset with no colon
    // or of +24:00, out-of-range fields and trailing whitespace.
    for (const char* bad :
         {"yesterday", "", "2025-01-31", "2025-01-31 09:30:00Z", "2025-01-31T09:30:00",
          "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-04-31T00:00:00Z",
          "2025-01-31T24:00:00Z", "2025-01-31T09:60:00Z", "2025-01-31T09:30:00.Z",
          "2025-01-31T09:30:00+0530", "2025-01-31T09:30:00+24:00", "2025-01-31T09:30:00Z ",
          "1900-02-29T00:00:00Z"})
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace omvara::testing
