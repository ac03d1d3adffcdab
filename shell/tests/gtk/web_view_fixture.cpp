#include "web_view_fixture.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/startup.hpp"
#include "platform/gtk/test_network.hpp"
#include "queue/offline_queue.hpp"

namespace omvara::testing {

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
    // Parents are created first because the ofstream on the next line cannot create folders.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Points the user's default handler of every external scheme at a script that logs addresses.
void install_stand_in_browser(const std::filesystem::path& home) {
    const auto script = home / "stand-in-browser.sh";
    // The script appends its first argument, the address given by %u, as one line of opened.log.
    write_file(script,
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (home / "opened.log").string() + "'\n");
    ::chmod(script.c_str(), 0755);
    std::string types, defaults;
    // One pass fills both lists, e.g. types becomes
    // "x-scheme-handler/http;x-scheme-handler/https;..." and defaults gets one "scheme=desktop
    // file" line per scheme.
    for (const char* scheme : {"http", "https", "mailto", "tel", "whatsapp"}) {
        types += std::string("x-scheme-handler/") + scheme + ";";
        defaults +=
            std::string("x-scheme-handler/") + scheme + "=omvara-stand-in-browser.desktop\n";
    }
    write_file(home / "data/applications/omvara-stand-in-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.string() +
                   " %u\nMimeType=" + types + "\n");
    write_file(home / "config/mimeapps.list", "[Default Applications]\n" + defaults);
}

}  // namespace

std::filesystem::path WebViewEnvironment::home() {
    // A function-local static, so the folder is wiped, the environment set and the browser
    // installed only on the first call; later calls return the same path.
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path() /
                   ("omvara-webview-" + std::to_string(::getpid()));
        // A leftover folder with the same pid from an earlier run is removed so the home starts
        // empty.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        g_setenv("HOME", dir.c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);
        g_setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), TRUE);
        g_setenv("XDG_DATA_DIRS", "/usr/share", TRUE);
        install_stand_in_browser(dir);
        return dir;
    }();
    return path;
}

FakeSite& WebViewEnvironment::site() {
    // Calling home() here guarantees the environment exists before the site is built inside it.
    static FakeSite site(home() / "site");
    return site;
}

std::filesystem::path WebViewEnvironment::opened_log() {
    return home() / "opened.log";
}

void WebViewTest::SetUp() {
    site.reset();
    // A missing log is not an error for remove, so the first test passes too.
    std::filesystem::remove(WebViewEnvironment::opened_log());
    // The last test's web processes may still write in the app's folder for a moment: it is
    // moved away whole, so no removal races them and this test starts from nothing. What they
    // leave goes with the home at the end.
    static int moved = 0;
    const auto home = WebViewEnvironment::home();
    // The counter keeps every moved-away name unique within the process, so a rename never lands
    // on an earlier leftover.
    const auto away = home / ("data-of-an-earlier-test-" + std::to_string(++moved));
    std::error_code ignored;
    // The error_code overloads keep a missing folder quiet: rename fails, and remove_all of a path
    // that does not exist does nothing.
    std::filesystem::rename(home / "data/org.velmora.omvara", away, ignored);
    std::filesystem::remove_all(away, ignored);
}

void WebViewTest::TearDown() {
    // The product's order: the shell stops what could still call into `app`, then `app` goes.
    if (shell) shell->shut_down();
    app.reset();
    // The shell goes last since the App was built from *shell.
    shell.reset();
    // Non-blocking iterations until none dispatches anything, so callbacks queued by the shutdown
    // run before the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void WebViewTest::start(const std::function<void(App&)>& before) {
    // The network setting is read from the site's info file once and captured by value; the
    // callback applies it to whatever web context and data manager the shell hands it.
    shell =
        std::make_unique<GtkShell>([network = test_network_from(site.info_file())](
                                       WebKitWebContext* context, WebKitWebsiteDataManager* data) {
            use_test_network(network, context, data);
        });
    // The App exists before `before` runs, so the hook can change it ahead of compose, build and
    // setup.
    app.reset(new App{context(), *shell, {}});
    if (before) before(*app);
    compose(*app);
    shell->build(context());
    setup_app(*app);
}

std::string WebViewTest::uri() const {
    return window().address().value_or("");
}

bool WebViewTest::wait_until(const std::function<bool()>& done, double seconds) {
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a zero bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Each round dispatches at most one pending source without blocking, then sleeps 2 ms so
        // the poll does not spin.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

void WebViewTest::open(const std::string& address) {
    window().navigate(address);
    ASSERT_TRUE(wait_until([&] {
        return uri() == address && !webkit_web_view_is_loading(window().web_view());
    })) << "still on "
        << uri();
}

nlohmann::json WebViewTest::js(const std::string& body) {
    struct Result {
        bool done = false;
        std::string json;
    } result;
    // The body runs as an async arrow function; its value is wrapped as {value: ...} and a throw
    // as {error: String(e)}, e.g. "return 1" gives '{"value":1}' and js returns 1. A body
    // returning undefined stringifies to "{}", which has no value key, so js returns an empty
    // object.
    const std::string wrapped =
        "try { return JSON.stringify({ value: await (async () => { " + body +
        " })() }); } catch (e) { return JSON.stringify({ error: String(e) }); }";
    webkit_web_view_call_async_javascript_function(
        window().web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* outcome, gpointer data) {
            auto* result = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), outcome, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                result->json = text;
                g_free(text);
                g_object_unref(value);
            } else {
                // A failure of the call itself is turned into the same {"error": ...} shape the
                // page uses for a throw.
                result->json = nlohmann::json{{"error", error->message}}.dump();
                g_error_free(error);
            }
            result->done = true;
        },
        &result);
    if (!wait_until([&] { return result.done; })) return {{"error", "the page did not answer"}};
    const auto parsed = nlohmann::json::parse(result.json);
    // Unwraps value; an error object is returned whole.
    return parsed.contains("value") ? parsed["value"] : parsed;
}

std::vector<std::string> WebViewTest::opened() const {
    // With no log file getline fails at once, so nothing opened gives an empty list.
    std::ifstream in(WebViewEnvironment::opened_log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::filesystem::path WebViewTest::queue_file() const {
    // This is the same folder SetUp moves away, so each test starts with no queue file.
    return WebViewEnvironment::home() / "data/org.velmora.omvara" / kOfflineQueueFile;
}

}  // namespace omvara::testing
