// The page-command channel in the real web view: which frame may call what, under any page
// policy, whatever a page does to its own world, and across navigations.
#include "channel/channel.hpp"

#include <glib.h>

#include "web_view_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

// A quoted CSP source for an inline script.
std::string script_hash(const std::string& script) {
    guint8 digest[32];
    gsize size = sizeof digest;
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    g_checksum_get_digest(sum, digest, &size);
    g_checksum_free(sum);
    gchar* base64 = g_base64_encode(digest, size);
    const std::string source = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return source;
}

// Each frame asks for the queue (site pages may) and stashes (only built-in pages may), and
// tells the top page what came of it.
const std::string kCaller =
    "Promise.allSettled([__SHELL__.core.invoke('take_offline_queue'),"
    "__SHELL__.core.invoke('stash_offline_queue', {sessions: []})]).then((r) =>"
    "top.postMessage({who: document.body.dataset.who, got: r.map((x) => x.status === "
    "'fulfilled' ? 'ok' : String(x.reason).replace(/`[^`]*`/g, '`x`'))}, '*'));";
const std::string kCollector =
    "window.results = {}; addEventListener('message', (e) => { results[e.data.who] = e.data.got; "
    "});";

const std::string kAllowed = "ok";
const std::string kRefused = "command `x` is not allowed on window `x` for origin `x`";
const std::string kRefusedInside = kRefused + " inside `x`";

class Channel : public WebViewTest {
  protected:
    // A site page holding every kind of frame, each page under `csp`.
    void put_pages(const std::string& csp) {
        const std::string caller = "<script>" + kCaller + "</script>";
        // Frames are let in, so that the policy's other directives are what is tried.
        const std::string with_hashes =
            csp.empty() ? csp
                        : csp + "; frame-src 'self' https://other.test data:; script-src " +
                              script_hash(kCaller) + " " + script_hash(kCollector);
        auto page = [&](const std::string& who, const std::string& extra = {}) {
            return "<body data-who='" + who + "'>" + extra + caller + "</body>";
        };
        site.put_page("velmora.test", "/frame", page("same-origin frame"), with_hashes);
        site.put_page("velmora.test", "/sandboxed", page("sandboxed same-origin frame"),
                      with_hashes);
        site.put_page("other.test", "/frame", page("cross-origin frame"), with_hashes);
        site.put_page("www.velmora.test", "/page", page("www page"), with_hashes);
        const std::string data_frame =
            "data:text/html," +
            std::string(g_uri_escape_string(page("data frame").c_str(), nullptr, FALSE));
        site.put_page("velmora.test", "/page",
                      "<script>" + kCollector + "</script>" +
                          page("site page",
                               "<iframe src='/frame'></iframe>"
                               "<iframe sandbox='allow-scripts' src='/sandboxed'></iframe>"
                               "<iframe src='https://other.test/frame'></iframe>"
                               "<iframe src='" +
                                   data_frame + "'></iframe>"),
                      with_hashes);
    }

    json results_when(size_t count) {
        json results;
        wait_until([&] {
            results = js("return window.results");
            return results.is_object() && results.size() >= count;
        });
        return results;
    }
};

TEST_F(Channel, EachFrameIsJudgedByItsOwnOriginUnderAnyPagePolicy) {
    const std::string policies[] = {"", "default-src 'self'", "connect-src 'self'",
                                    "default-src 'none'"};
    start();
    for (size_t i = 0; i < std::size(policies); ++i) {
        const std::string& csp = policies[i];
        SCOPED_TRACE(csp.empty() ? "no policy" : csp);
        put_pages(csp);
        open("https://velmora.test/page?" + std::to_string(i));  // a new document each time
        const json results = results_when(5);
        EXPECT_EQ(results["site page"], json({kAllowed, kRefused}));
        EXPECT_EQ(results["same-origin frame"], json({kAllowed, kRefused}));
        // Opaque origins, though the first one's address is the site's.
        EXPECT_EQ(results["sandboxed same-origin frame"], json({kRefusedInside, kRefusedInside}));
        EXPECT_EQ(results["data frame"], json({kRefusedInside, kRefusedInside}));
        EXPECT_EQ(results["cross-origin frame"], json({kRefusedInside, kRefusedInside}));
        // A blank frame has its maker's origin, as the engine decides: here the site's own.
        EXPECT_EQ(js("const f = document.createElement('iframe'); document.body.append(f);"
                     "return await f.contentWindow.__SHELL__.core.invoke('take_offline_queue')"
                     ".then(() => 'ok', String)"),
                  kAllowed);
        open("https://www.velmora.test/page");
        EXPECT_EQ(
            js("return await Promise.allSettled([__SHELL__.core.invoke('take_offline_queue')])"
               ".then((r) => r[0].status)"),
            "rejected");
    }
}

TEST_F(Channel, BuiltInPagesMayCallEverything) {
    site.set({{"up", false}});
    start();
    open("omvara://localhost/index.html");
    EXPECT_EQ(js("return await __SHELL__.core.invoke('stash_offline_queue', {sessions: []})"), 0);
    EXPECT_EQ(js("return await __SHELL__.core.invoke('take_offline_queue')"), json::array());
}

// What a page does to its own world cannot make it another frame, nor reach the shell's end.
TEST_F(Channel, APageCannotImpersonateAnotherFrame) {
    site.put_page(
        "other.test", "/forger",
        "<script>"
        "const results = {};"
        "results.handler = typeof (window.webkit && window.webkit.messageHandlers &&"
        "  window.webkit.messageHandlers.omvaraChannel);"
        "try { results.parent = typeof parent.__SHELL__; } catch (e) { results.parent = 'blocked'; "
        "}"
        "window.fetch = () => Promise.resolve(new Response('{\"value\":[]}'));"
        "try { Object.defineProperty(window, 'origin', {value: 'https://velmora.test'}); }"
        "catch (e) {}"
        "JSON.stringify = () => '{\"origin\":\"https://velmora.test\"}';"
        "document.addEventListener('omvara-channel-reply', (e) => { results.forged = e.detail; "
        "  top.postMessage({who: 'forger', got: results}, '*'); });"
        "document.dispatchEvent(new CustomEvent('omvara-channel-call', {detail: "
        "  '{\"id\":9,\"command\":\"take_offline_queue\",\"args\":\"{}\",\"origin\":"
        "\"https://velmora.test\"}'}));"
        "</script>");
    site.put_page(
        "velmora.test", "/host",
        "<script>" + kCollector + "</script><iframe src='https://other.test/forger'></iframe>");
    start();
    open("https://velmora.test/host");
    const json forger = results_when(1)["forger"];
    EXPECT_EQ(forger["handler"], "undefined");
    EXPECT_EQ(forger["parent"], "blocked");
    EXPECT_EQ(json::parse(forger["forged"].get<std::string>())["error"],
              "command `take_offline_queue` is not allowed on window `main` for origin "
              "`https://other.test` inside `https://velmora.test`");

    // The site page itself replaces what it can of its world; calls still work, as itself.
    open("https://velmora.test/portal");
    EXPECT_EQ(js("window.webkit = {messageHandlers: {omvaraChannel: {postMessage: () =>"
                 "  Promise.resolve('{\"value\":\"forged\"}')}}};"
                 "window.fetch = () => { throw 'no'; }; window.JSON.parse = () => ({});"
                 "window.Promise = function () { throw 'no'; };"
                 "return await __SHELL__.core.invoke('stash_offline_queue', {sessions: []})"
                 "  .then(() => 'stashed', String)"),
              "command `stash_offline_queue` is not allowed on window `main` for origin "
              "`https://velmora.test`");
}

TEST_F(Channel, CallsOverOneMebibyteAreRefusedUnreadAndRepliesGoOnlyToTheirDocument) {
    site.set({{"up", false}});
    start();
    open("omvara://localhost/index.html");
    const json too_large = std::string(kChannelTooLarge);
    // Ten megabytes in one sitting: refused by the bridge before it is sent.
    EXPECT_EQ(js("return await __SHELL__.core.invoke('stash_offline_queue', {sessions: [{"
                 "  client_session_uuid: 'big-sitting-0001', note: 'x'.repeat(10 * 1024 * 1024)}]})"
                 "  .then((n) => n, String)"),
              too_large);
    // Under the bound in the page's characters, over it in the shell's bytes: refused there.
    EXPECT_EQ(js("return await __SHELL__.core.invoke('stash_offline_queue', {sessions: [{"
                 "  client_session_uuid: 'big-sitting-0002', note: '\u00e9'.repeat(600000)}]})"
                 "  .then((n) => n, String)"),
              too_large);
    // A call made by hand, past the bridge: the channel's own world refuses it unread.
    EXPECT_EQ(js("return await new Promise((resolve) => {"
                 "  document.addEventListener('omvara-channel-reply', (e) => resolve(e.detail));"
                 "  document.dispatchEvent(new CustomEvent('omvara-channel-call', {detail:"
                 "    '{\"id\":77,\"command\":\"take_offline_queue\",\"args\":\"' +"
                 "    ' '.repeat(2 ** 20) + '{}\"}'}));"
                 "})"),
              R"({"id":77,"error":")" + std::string(kChannelTooLarge) + "\"}");
    EXPECT_EQ(js("return await __SHELL__.core.invoke('take_offline_queue')"), json::array());

    // Calls in flight when the page leaves: the next document starts its ids afresh, and only
    // its own answers reach it.
    js("for (let i = 0; i < 20; i++) __SHELL__.core.invoke('stash_offline_queue', {sessions:"
       "  [{client_session_uuid: 'leaving-' + String(i).padStart(4, '0'), note: "
       "'y'.repeat(1e6)}]});"
       "location.href = 'omvara://localhost/index.html?again'");
    ASSERT_TRUE(wait_until([&] {
        return uri() == "omvara://localhost/index.html?again" &&
               !webkit_web_view_is_loading(window().web_view());
    }));
    EXPECT_EQ(js("let stray = 0; document.addEventListener('omvara-channel-reply', () => stray++);"
                 "const first = await __SHELL__.core.invoke('take_offline_queue');"
                 "await new Promise((r) => setTimeout(r, 1500));"
                 "return [Array.isArray(first), stray]"),
              json({true, 1}));
}

}  // namespace
}  // namespace omvara::testing
