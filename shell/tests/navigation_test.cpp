/*
 * Checks which addresses the main window may load and which it hands to the system opener,
 * recorded in shell.opened. allow_navigation gives the verdict per address, and the new-window
 * hook passes only allowed addresses outward. percent_encode_path prepares a path for the splash
 * page's `go` query. open_sanctuary_at brings the window forward and navigates either straight to
 * the site or by way of that splash page.
 */
#include "window/navigation.hpp"

#include "core_fixture.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

class Navigation : public CoreTest {};

// The app's own scheme, about, data and blob addresses and the site host over http or https load
// in place, whatever the port or the scheme's case. Other hosts, the ipc host over http or https,
// and outside schemes such as mailto or tel are refused and opened by the system. file,
// javascript, the ipc scheme and text that is no address are refused with no hand-off. The host is
// read after any user info, so the site name only in a path or before an @ does not count.
TEST_F(Navigation, AllowListAndHandOff) {
    const struct {
        const char* address;
        bool allowed;
        bool handed_to_system;
    } cases[] = {
        {"omvara://localhost/index.html?go=/portal", true, false},
        {"omvara://elsewhere/x", true, false},
        {"about:blank", true, false},
        {"data:text/html,hi", true, false},
        {"blob:https://velmora.test/0b7c", true, false},
        {"https://velmora.test/portal", true, false},
        {"http://velmora.test:8080/x?y#z", true, false},
        {"https://www.velmora.test/", true, false},
        {"https://ipc.localhost/x", false, true},
        {"http://ipc.localhost:8080/x", false, true},
        {"HTTPS://velmora.test/", true, false},
        {"https://velmora.test.evil.example/", false, true},
        {"https://evil.example/@velmora.test", false, true},
        {"https://velmora.test@evil.example/", false, true},
        {"https://shop.velmora.test/", false, true},
        {"https://other.test/", false, true},
        {"mailto:seva@velmora.test", false, true},
        {"tel:+911234", false, true},
        {"whatsapp://send?text=hi", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"omvara-ipc://localhost/focus_shield", false, false},
        {"not an address", false, false},
    };
    for (const auto& c : cases) {
        // Cleared per case so each check sees only that address's hand-off.
        shell.opened.clear();
        EXPECT_EQ(allow_navigation(app, c.address), c.allowed) << c.address;
        EXPECT_EQ(shell.opened, c.handed_to_system ? std::vector<std::string>{c.address}
                                                   : std::vector<std::string>{})
            << c.address;
    }
}

TEST_F(Navigation, NewWindowRequestsOnlyReachTheSystemOpener) {
    create_main_window(app);
    // Even an address the window could load goes to the system opener, the ftp one goes nowhere,
    // and the main window gets no call.
    shell.window_hooks.on_new_window("https://velmora.test/portal");
    shell.window_hooks.on_new_window("ftp://files.example/");
    EXPECT_EQ(shell.opened, std::vector<std::string>{"https://velmora.test/portal"});
    EXPECT_EQ(shell.window->calls, std::vector<std::string>{});
}

// Per byte: letters, digits, "-._~" and "/" stay, anything else becomes %XX in upper-case hex, so
// "?" gives %3F, "=" %3D and a space %20.
TEST(PercentEncoding, KeepsOnlyUnreservedBytesAndSlashes) {
    const struct {
        const char* path;
        const char* encoded;
    } cases[] = {
        {"/portal", "/portal"},
        {"/sadhna-chamber?start=60", "/sadhna-chamber%3Fstart%3D60"},
        {"/a b&c=d#e", "/a%20b%26c%3Dd%23e"},
        {"/Az09-._~", "/Az09-._~"},
        {"/\xE0\xA4\xA7", "/%E0%A4%A7"},  // UTF-8 bytes, each encoded
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_path(c.path), c.encoded) << c.path;
}

class OpenSanctuaryAt : public CoreTest {
  protected:
    FakeWindow& window_showing(const char* address) {
        create_main_window(app);
        shell.window->shown_address = address;
        shell.window->calls.clear();
        return *shell.window;
    }
};

// A window already on the site's own host navigates there directly; the splash page, the www host
// and an unreadable address go to the splash page with the encoded path in `go`.
TEST_F(OpenSanctuaryAt, GoesStraightToTheSiteOnlyFromTheBareHost) {
    const struct {
        const char* showing;
        const char* path;
        const char* navigated;
    } cases[] = {
        {"https://velmora.test/portal", "/portal", "https://velmora.test/portal"},
        {"https://velmora.test/x", "/sadhna-chamber?start=60",
         "https://velmora.test/sadhna-chamber?start=60"},
        {"omvara://localhost/index.html", "/sadhna-chamber?start=60",
         "omvara://localhost/index.html?go=/sadhna-chamber%3Fstart%3D60"},
        {"https://www.velmora.test/", "/portal", "omvara://localhost/index.html?go=/portal"},
        {"", "/portal", "omvara://localhost/index.html?go=/portal"},
        // An address that does not parse takes the route through the splash page.
        {"https://velmora.test/", "/a b", "omvara://localhost/index.html?go=/a%20b"},
    };
    for (const auto& c : cases) {
        auto& window = window_showing(c.showing);
        // An empty entry stands for an address that cannot be read.
        if (!*c.showing) window.shown_address.reset();
        open_sanctuary_at(app, c.path);
        // Every case brings the window forward before navigating.
        EXPECT_EQ(window.calls, (std::vector<std::string>{"bring_forward",
                                                          std::string("navigate ") + c.navigated}))
            << c.showing << " " << c.path;
    }
}

TEST_F(OpenSanctuaryAt, DoesNothingWithoutAMainWindow) {
    // Without a main window nothing is created and nothing reaches the system opener.
    open_sanctuary_at(app, "/portal");
    EXPECT_FALSE(shell.window);
    EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace omvara::testing
