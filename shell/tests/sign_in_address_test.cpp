#include "sign_in/sign_in_address.hpp"

#include <gtest/gtest.h>

namespace omvara::testing {
namespace {

constexpr std::uint16_t kPort = 54321;
constexpr const char* kAdded = "desktop=54321&dc=CHALLENGE&ds=STATE";

std::optional<std::string> browser(const std::string& start_url) {
    return browser_address(context(), start_url, kPort, "CHALLENGE", "STATE");
}

TEST(SignInAddress, StartAddressesThatAreRefused) {
    const char* refused[] = {
        "",
        "not an address",
        "/api.php?action=google_sign_in_start",
        "//velmora.test/api.php?action=google_sign_in_start",
        "http://velmora.test/api.php?action=google_sign_in_start",
        "wss://velmora.test/api.php?action=google_sign_in_start",
        "https://www.velmora.test/api.php?action=google_sign_in_start",
        "https://other.test/api.php?action=google_sign_in_start",
        "https://velmora.test.other.test/api.php?action=google_sign_in_start",
        "https://velmora.test@other.test/api.php?action=google_sign_in_start",
        // User information of any kind, even empty, even where the host is the site's.
        "https://evil.example@velmora.test/api.php?action=google_sign_in_start",
        "https://user:pass@velmora.test/api.php?action=google_sign_in_start",
        "https://@velmora.test/api.php?action=google_sign_in_start",
        "https://:@velmora.test/api.php?action=google_sign_in_start",
        "https://velmora.test;x@velmora.test/api.php?action=google_sign_in_start",
        // A browser ends the host at a backslash, where this parser reads on.
        "https://evil.example\\@velmora.test/api.php?action=google_sign_in_start",
        "https://velmora.test\\@evil.example/api.php?action=google_sign_in_start",
        "https://velmora.test:8443/api.php?action=google_sign_in_start",
        "https://velmora.test:80/api.php?action=google_sign_in_start",
        "https://velmora.test:0/api.php?action=google_sign_in_start",
        "https://velmora.test:444/api.php?action=google_sign_in_start",
        "https://velmora.test./api.php?action=google_sign_in_start",
        "https://velmora.test/api.php/?action=google_sign_in_start",
        "https://velmora.test/api.php/x?action=google_sign_in_start",
        "https://velmora.test/api.phpx?action=google_sign_in_start",
        "https://velmora.test/API.php?action=google_sign_in_start",
        "https://velmora.test/?action=google_sign_in_start",
        "https://velmora.test?action=google_sign_in_start",
        "https://velmora.test/api.php",
        "https://velmora.test/api.php?",
        "https://velmora.test/api.php#action=google_sign_in_start",
        "https://velmora.test/api.php?action=google_sign_in_desktop",
        "https://velmora.test/api.php?action=google_sign_in_start_",
        "https://velmora.test/api.php?action=google_sign_in_start+",
        "https://velmora.test/api.php?Action=google_sign_in_start",
        "https://velmora.test/api.php?action",
        "https://velmora.test/api.php?xaction=google_sign_in_start",
        "https://velmora.test/api.php?action=google_sign_in_start&dc=x",
        "https://velmora.test/api.php?action=google_sign_in_start&ds=",
        "https://velmora.test/api.php?desktop&action=google_sign_in_start",
        "https://velmora.test/api.php?action=google_sign_in_start&d%63=x",
        "https://velmora.test/api.php?action=google_sign_in_start&%64esktop=1",
    };
    for (const char* start : refused) EXPECT_EQ(browser(start), std::nullopt) << start;
}

TEST(SignInAddress, BrowserAddressDropsTheFragmentAndAppendsThreePairsLast) {
    const struct {
        const char* start;
        std::string browser;
    } cases[] = {
        {"https://velmora.test/api.php?action=google_sign_in_start",
         std::string("https://velmora.test/api.php?action=google_sign_in_start&") + kAdded},
        {"https://velmora.test/api.php?next=%2Fportal&action=google_sign_in_start&x=a+b#top",
         std::string("https://velmora.test/api.php?next=%2Fportal&action=google_sign_in_start&x="
                     "a+b&") +
             kAdded},
        // Form decoding finds the action; the default port is no port.
        {"https://velmora.test:443/api.php?action=google%5Fsign%5Fin%5Fstart",
         std::string("https://velmora.test/api.php?action=google%5Fsign%5Fin%5Fstart&") + kAdded},
        // Any pair may carry the action; an empty pair at the end takes no second "&".
        {"https://velmora.test/api.php?action=other&action=google_sign_in_start&#",
         std::string("https://velmora.test/api.php?action=other&action=google_sign_in_start&") +
             kAdded},
        {"HTTPS://velmora.test/./api.php?action=google_sign_in_start",
         std::string("https://velmora.test/api.php?action=google_sign_in_start&") + kAdded},
        // The browser gets the site's host as the site spells it, and no port.
        {"https://VELMORA.test:0443/api.php?action=google_sign_in_start",
         std::string("https://velmora.test/api.php?action=google_sign_in_start&") + kAdded},
    };
    for (const auto& c : cases) EXPECT_EQ(browser(c.start), c.browser) << c.start;
}

TEST(SignInAddress, FinishingAddressCarriesCodeThenVerifier) {
    EXPECT_EQ(finishing_address(context(), "code-16-chars___", "VERIFIER"),
              "https://velmora.test/api.php?action=google_sign_in_desktop&code=code-16-chars___"
              "&verifier=VERIFIER");
}

}  // namespace
}  // namespace omvara::testing
