/*
 * Fires one tray menu id at a time and compares what the fake shell records: calls on the main
 * window, notifications, queued background tasks and the exit code. Each dispatch case builds its
 * own shell and app. The drone id is run against many shown addresses, which decides between
 * toggling in the page and navigating to the chamber.
 */
#include "tray/menu_actions.hpp"

#include "core_fixture.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

// The exact script text the fake window records for an in-page toggle; the `window.VYRNChamber &&`
// guard makes the script do nothing on a page without that object.
constexpr const char* kToggle = "evaluate window.VYRNChamber && window.VYRNChamber.toggleDrone()";

class MenuActions : public CoreTest {
  protected:
    // Creates the main window, sets the address it reports (nullopt for one that cannot be read)
    // and clears the calls made during creation, so only the handler's calls are compared.
    FakeWindow& window_showing(std::optional<std::string> address) {
        create_main_window(app);
        shell.window->shown_address = std::move(address);
        shell.window->calls.clear();
        return *shell.window;
    }
};

// Matching is on the exact id: different case, a trailing space, the empty string and a lone
// non-UTF-8 byte all expect no effect, as does the unknown "count".
TEST_F(MenuActions, DispatchOnTheExactId) {
    const struct {
        const char* id;
        Calls window_calls;
        bool notified;
        size_t background_tasks;
        std::optional<int> exit_code;
    } cases[] = {
        {"start",
         {"bring_forward", "navigate https://velmora.test/sadhna-chamber?start=60"},
         false,
         0,
         std::nullopt},
        {"open", {"bring_forward", "navigate https://velmora.test/portal"}, false, 0, std::nullopt},
        {"bodh", {}, true, 0, std::nullopt},
        {"updates", {}, false, 1, std::nullopt},
        {"quit", {}, false, 0, 0},
        {"count", {}, false, 0, std::nullopt},
        {"Quit", {}, false, 0, std::nullopt},
        {"quit ", {}, false, 0, std::nullopt},
        {"", {}, false, 0, std::nullopt},
        {"\xFF", {}, false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeShell fresh;
        // A fresh shell and app per case, since "quit" sets an exit code and "updates" queues a
        // task that would otherwise be counted against the ids after it.
        App fresh_app{context(), fresh, {}};
        create_main_window(fresh_app);
        // A page on the site's own host, so "start" and "open" navigate there directly rather than
        // through the splash page.
        fresh.window->shown_address = "https://velmora.test/x";
        fresh.window->calls.clear();
        handle_menu_event(fresh_app, c.id);
        EXPECT_EQ(fresh.window->calls, c.window_calls) << c.id;
        EXPECT_EQ(fresh.notifications.size(), c.notified ? 1u : 0u) << c.id;
        EXPECT_EQ(fresh.background_tasks.size(), c.background_tasks) << c.id;
        EXPECT_EQ(fresh.exit_code, c.exit_code) << c.id;
    }
}

TEST_F(MenuActions, TheUpdateCheckRunsInTheBackgroundNotInTheHandler) {
    handle_menu_event(app, "updates");
    // No queued task is run here, so no notification can have appeared yet.
    ASSERT_EQ(shell.background_tasks.size(), 1u);
    EXPECT_TRUE(shell.notifications.empty()) << "the handler itself only hands the check over";
}

TEST_F(MenuActions, DroneTogglesWhereAChamberShowsAndOpensItElsewhere) {
    // The window is shown and focused before the script runs.
    const Calls toggle = {"show", "focus", kToggle};
    const Calls chamber_on_site = kChamberOnSite;
    const Calls chamber_via_splash = kChamberViaSplash;
    const struct {
        std::optional<std::string> address;
        Calls calls;
    } cases[] = {
        {"https://velmora.test/sadhna-chamber", toggle},
        {"https://velmora.test/sadhna-chamber/history?x=1", toggle},
        {"https://velmora.test/sadhna-chambers", toggle},  // a byte-wise prefix
        {"omvara://localhost/index.html?go=/sadhna-chamber%3Fstart%3D60", toggle},
        {"https://velmora.test/portal?view=chamber", toggle},  // "chamber" alone serves here
        {"https://velmora.test/portal", chamber_on_site},
        {"https://velmora.test/portal#sadhna-chamber", chamber_on_site},  // not in the query
        {"https://velmora.test/x/sadhna-chamber", chamber_on_site},
        {"https://www.velmora.test/portal", chamber_via_splash},
        {"omvara://localhost/index.html", chamber_via_splash},
        {std::nullopt, chamber_via_splash},  // an address that cannot be read
    };
    for (const auto& c : cases) {
        auto& window = window_showing(c.address);
        handle_menu_event(app, "drone");
        EXPECT_EQ(window.calls, c.calls) << c.address.value_or("(none)");
    }
}

TEST_F(MenuActions, WithoutAMainWindowNothingHappens) {
    // No main window is created here, and the handler must neither create one nor pass anything to
    // the system opener.
    for (const char* id : {"start", "open", "drone"}) handle_menu_event(app, id);
    EXPECT_FALSE(shell.window);
    EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace omvara::testing
