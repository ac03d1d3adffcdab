/*
 * Tests the google_sign_in_begin command against a real loopback port. The command returns that
 * port, writes a private redirect page in the runtime folder and hands the page's file address to
 * the system opener. The page forwards the browser to the start address, with the desktop, dc and
 * ds pairs appended. The tests read those pairs back out of the page, send hand-written HTTP
 * callbacks to the port, and check the replies, the closing port, the removed page and the
 * window's move to the finishing address. Other tests cover one attempt at a time, replacing an
 * attempt whose browser never opened, narrowing the runtime folder's permissions, and rejected
 * arguments.
 */
#include "sign_in/google_sign_in.hpp"

#include "core_fixture.hpp"
#include "loopback_client.hpp"
#include "sign_in/pkce.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

// The start address the tests pass in. `next` is a percent-encoded path and must come through
// unchanged before the added pairs.
const std::string kStart =
    "https://velmora.test/api.php?action=google_sign_in_start&next=%2Fportal";

class GoogleSignIn : public CoreTest {
  protected:
    // The address the browser was sent on to, from the page it was handed: a file of the
    // member's own in their private folder, whose address reveals nothing.
    std::string forwarded_address() {
        // Exactly one address must have been handed to the opener. A test that opens a second
        // sign-in clears `shell.opened` first.
        EXPECT_EQ(shell.opened.size(), 1u);
        if (shell.opened.empty()) return {};
        const std::string prefix = "file://" + shell.runtime_folder->string() + "/sign-in-";
        const std::string& opened = shell.opened.front();
        EXPECT_TRUE(opened.starts_with(prefix) && opened.ends_with(".html")) << opened;
        const std::filesystem::path page = opened.substr(std::string("file://").size());
        // The page must be 0600 and its folder 0700, so no other user can read the forwarding
        // address.
        EXPECT_EQ(std::filesystem::status(page).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(std::filesystem::status(*shell.runtime_folder).permissions(),
                  std::filesystem::perms::owner_all);
        const std::string html = read_text(page);
        // The address is taken from the meta refresh attribute, from after "content=\"0;url=" up
        // to the next double quote.
        const std::string refresh = "content=\"0;url=";
        const auto from = html.find(refresh) + refresh.size();
        std::string address = html.substr(from, html.find('"', from) - from);
        // Inside the HTML attribute each & is written as &amp;, so it is turned back before the
        // address is compared.
        for (size_t at; (at = address.find("&amp;")) != std::string::npos;)
            address.replace(at, 5, "&");
        return address;
    }

    // The three pairs the browser address ends with, once exactly one address was opened.
    std::map<std::string, std::string> added_pairs() {
        const std::string opened = forwarded_address();
        const auto desktop = opened.find("&desktop=");
        // Everything before "&desktop=" must equal the start address exactly. A fragment passed
        // with it, as in the first test, must therefore be gone.
        EXPECT_EQ(opened.substr(0, desktop), kStart);
        std::map<std::string, std::string> pairs;
        std::istringstream rest(opened.substr(desktop + 1));
        std::vector<std::string> names;
        // Splits the rest on '&' into names and values, keeping the order the names came in.
        for (std::string pair; std::getline(rest, pair, '&');) {
            const auto eq = pair.find('=');
            names.push_back(pair.substr(0, eq));
            pairs[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        // The order is checked as well as the names: exactly desktop, dc, ds.
        EXPECT_EQ(names, (std::vector<std::string>{"desktop", "dc", "ds"}));
        return pairs;
    }

    // A bare request line with no headers. The empty line ends the request.
    static std::string callback(const std::string& code, const std::string& state) {
        return "GET /google-return?code=" + code + "&s=" + state + " HTTP/1.1\r\n\r\n";
    }
};

TEST_F(GoogleSignIn, AGoodCallbackBringsTheMainWindowToTheFinishingAddress) {
    create_main_window(app);
    // The "#again" fragment must not reach the browser address, which `added_pairs` checks against
    // the plain start address.
    const auto reply = local("google_sign_in_begin", {{"startUrl", kStart + "#again"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    const auto port = json::parse(reply.json).get<std::uint16_t>();
    auto pairs = added_pairs();
    EXPECT_EQ(pairs["desktop"], std::to_string(port));
    // 43 characters is 32 bytes in base64url without padding, the size of an S256 challenge. dc is
    // checked against such a challenge further down.
    EXPECT_EQ(pairs["dc"].size(), 43u);
    EXPECT_EQ(pairs["ds"].size(), 43u);
    // Nothing may reach the window until a callback arrives.
    EXPECT_TRUE(shell.window->calls.empty());

    // Presenting dc as the state earns a 404: only ds is accepted as `s`. The 200 that follows
    // shows the attempt survives a wrong callback.
    EXPECT_TRUE(
        round_trip(port, callback("abcdefghijklmnop", pairs["dc"])).starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(round_trip(port, callback("a-code_from-the-site", pairs["ds"]))
                    .starts_with("HTTP/1.1 200"));
    // The port closes once the window has been asked to move, and the page goes with it.
    ASSERT_TRUE(eventually([&] { return refuses(port); }));
    const std::filesystem::path page = shell.opened.front().substr(std::string("file://").size());
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(page); }));
    // The calls were made from the listener's thread through UI tasks, so they are read under the
    // same mutex.
    std::lock_guard ui(shell.ui_mutex);
    const auto& calls = shell.window->calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "bring_forward");
    const std::string prefix =
        "navigate https://velmora.test/api.php?action=google_sign_in_desktop&code=a-code_from-the-"
        "site&verifier=";
    ASSERT_TRUE(calls[1].starts_with(prefix)) << calls[1];
    // The verifier passed to the site must hash to the dc the browser was given, which ties the
    // two ends of the exchange together.
    EXPECT_EQ(s256_challenge(calls[1].substr(prefix.size())), pairs["dc"]);
    // One UI task handed the page to the opener, and one moved the window.
    EXPECT_EQ(shell.ui_tasks, 2) << "the browser opened, then the window moved";
}

// With no main window the callback still earns a 200, and the port still closes.
TEST_F(GoogleSignIn, WithoutAMainWindowTheBrowserStillGetsItsPage) {
    const auto reply = local("google_sign_in_begin", {{"startUrl", kStart}});
    ASSERT_TRUE(reply.ok) << reply.error;
    const auto port = json::parse(reply.json).get<std::uint16_t>();
    auto pairs = added_pairs();
    EXPECT_TRUE(
        round_trip(port, callback("abcdefghijklmnop", pairs["ds"])).starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(eventually([&] { return refuses(port); }));
}

TEST_F(GoogleSignIn, WhenNoBrowserOpensTheAttemptListensOn) {
    // The command fails, but the page is still written and its address recorded. The port comes
    // from the pairs, because the reply carries only the error.
    shell.opener_fails = true;
    const auto reply = local("google_sign_in_begin", {{"startUrl", kStart}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "the default browser could not be opened");
    auto pairs = added_pairs();
    const auto port = static_cast<std::uint16_t>(std::stoi(pairs["desktop"]));
    EXPECT_TRUE(
        round_trip(port, callback("abcdefghijklmnop", pairs["ds"])).starts_with("HTTP/1.1 200"));
}

// Quit while the command waits for the UI thread to hand the page to the browser: the wait
// ends with the app, and so does the command.
TEST_F(GoogleSignIn, AnAppEndingBeforeTheBrowserIsAskedAnswersAtOnce) {
    // With the shell ending, the wait for the UI thread gives up, so the opener is never called.
    // The error is the same one a failed opener gives.
    shell.ending = true;
    const auto reply = local("google_sign_in_begin", {{"startUrl", kStart}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "the default browser could not be opened");
    EXPECT_TRUE(shell.opened.empty());
}

// One sign-in at a time: while the browser has one, a page calling again opens nothing and
// leaves that one alone; once it is over, the next opens the browser.
TEST_F(GoogleSignIn, WhileOneWaitsInTheBrowserAnotherIsRefused) {
    // While the first attempt waits, each further call is refused with `kSignInWaiting` and the
    // opener count stays at one. Once that attempt's port closes, a new call succeeds with a fresh
    // ds.
    ASSERT_TRUE(local("google_sign_in_begin", {{"startUrl", kStart}}).ok);
    const auto first = added_pairs();
    for (int again = 0; again < 3; ++again) {
        const auto reply = local("google_sign_in_begin", {{"startUrl", kStart}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, kSignInWaiting);
    }
    EXPECT_EQ(shell.opened.size(), 1u);
    const auto first_port = static_cast<std::uint16_t>(std::stoi(first.at("desktop")));
    EXPECT_TRUE(round_trip(first_port, callback("abcdefghijklmnop", first.at("ds")))
                    .starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(eventually([&] { return refuses(first_port); }));

    shell.opened.clear();
    ASSERT_TRUE(local("google_sign_in_begin", {{"startUrl", kStart}}).ok);
    EXPECT_NE(added_pairs().at("ds"), first.at("ds"));
}

// An attempt whose browser never opened waits for no one: the next call stops it, its page
// gone, and opens the browser for itself.
TEST_F(GoogleSignIn, AnAttemptWhoseBrowserNeverOpenedGivesWayToTheNext) {
    // The first attempt fails at the opener. Its page path is kept, and the record is cleared so
    // that `added_pairs` can read the second attempt alone.
    shell.opener_fails = true;
    EXPECT_FALSE(local("google_sign_in_begin", {{"startUrl", kStart}}).ok);
    const auto first = added_pairs();
    const std::string first_page = shell.opened.front().substr(std::string("file://").size());
    shell.opened.clear();
    shell.opener_fails = false;
    ASSERT_TRUE(local("google_sign_in_begin", {{"startUrl", kStart}}).ok);
    const auto second = added_pairs();
    // Checked once, without `eventually`: the old attempt must already be stopped when the new
    // call returns.
    EXPECT_TRUE(refuses(static_cast<std::uint16_t>(std::stoi(first.at("desktop")))))
        << "stopped before the command returned";
    EXPECT_FALSE(std::filesystem::exists(first_page));
    const auto second_port = static_cast<std::uint16_t>(std::stoi(second.at("desktop")));
    EXPECT_TRUE(round_trip(second_port, callback("abcdefghijklmnop", second.at("ds")))
                    .starts_with("HTTP/1.1 200"));
}

TEST_F(GoogleSignIn, APrivateFolderThatOthersMayEnterIsClosedFirst) {
    // The runtime folder is made beforehand with every permission bit set (0777); begin must
    // narrow it to 0700.
    std::filesystem::create_directories(*shell.runtime_folder);
    std::filesystem::permissions(*shell.runtime_folder, std::filesystem::perms::all);
    ASSERT_TRUE(local("google_sign_in_begin", {{"startUrl", kStart}}).ok);
    EXPECT_EQ(std::filesystem::status(*shell.runtime_folder).permissions(),
              std::filesystem::perms::owner_all);
}

// A different host and a start address that already carries ds are both refused. A non-string or
// missing startUrl gets the argument error. No case may reach the opener.
TEST_F(GoogleSignIn, RefusedArgumentsOpenNothing) {
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"startUrl", "https://www.velmora.test/api.php?action=google_sign_in_start"}},
         "not the Google sign-in address"},
        {{{"startUrl", kStart + "&ds=mine"}}, "not the Google sign-in address"},
        {{{"startUrl", 7}},
         "invalid args `startUrl` for command `google_sign_in_begin`: expected a string"},
        {json::object(),
         "invalid args `startUrl` for command `google_sign_in_begin`: expected a string"},
    };
    for (const auto& c : cases) {
        const auto reply = local("google_sign_in_begin", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error) << c.args.dump();
    }
    EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace omvara::testing
