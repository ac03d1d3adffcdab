/*
 * Checks what launcher actions, the hotkey, a close request and a vanished tray make the main
 * window do, judged by the fake shell's recorded window calls. Table-driven tests build a fresh
 * FakeShell and App for each case, because handlers, the window, notifications and the exit code
 * pile up on one shell. Other tests use the fixture's app after `setup_app`, through `window()`.
 * The action table itself is checked for option names, distinct launcher ids, lookup, and shell
 * quoting of the launcher command. The last test checks that the window menu carries the tray menu
 * as its first section.
 */
#include "app/desktop_actions.hpp"

#include <set>

#include "app/startup.hpp"
#include "core_fixture.hpp"
#include "tray/tray_menu.hpp"
#include "tray/window_menu.hpp"
#include "window/main_window.hpp"
#include "window/sadhna_hotkey.hpp"

namespace omvara::testing {
namespace {

class DesktopActions : public CoreTest {
  protected:
    // Runs `setup_app`, which must leave a window in `shell.window`, then forgets the calls it
    // made, so a test sees only the calls its own steps cause.
    FakeWindow& window() {
        setup_app(app);
        shell.window->calls.clear();
        return *shell.window;
    }
};

// `compose` must install the action handler before `run`, which here only fires Ready and then
// setup; the handler is then called directly. "reopen" and the empty name are unknown, so they
// change nothing.
TEST_F(DesktopActions, EachDoesWhatItsMenuItemOrTheHotkeyDoes) {
    const struct {
        const char* action;
        Calls calls;
    } cases[] = {
        {"open-chamber", kChamberViaSplash},
        {"start-sitting",
         {"bring_forward",
          "navigate omvara://localhost/index.html?go=/sadhna-chamber%3Fstart%3D60"}},
        {"bodh-vani", {}},
        {"quit", {}},
        {"reopen", {}},  // not an action
        {"", {}},
    };
    for (const auto& c : cases) {
        FakeShell fresh;
        App fresh_app{context(), fresh, {}};
        compose(fresh_app);
        fresh.run(context());
        fresh.window->calls.clear();
        fresh.action_handler(c.action);
        EXPECT_EQ(fresh.window->calls, c.calls) << c.action;
        // Only "bodh-vani" posts a notification, and only "quit" sets an exit code, which is 0.
        EXPECT_EQ(fresh.notifications.size(), std::string_view(c.action) == "bodh-vani" ? 1u : 0u);
        EXPECT_EQ(fresh.exit_code,
                  std::string_view(c.action) == "quit" ? std::optional(0) : std::nullopt);
    }
}

// For each entry, the option is "--" plus the name, so "open-chamber" gives "--open-chamber".
// `insert(...).second` is false on a repeated id. Lookup must return the table's own entry,
// compared by address.
TEST_F(DesktopActions, TheLauncherEntryIdsAndOptionsAreDistinct) {
    std::set<std::string_view> seen;
    for (const auto& action : desktop_actions()) {
        EXPECT_EQ(action.option, "--" + std::string(action.name));
        EXPECT_TRUE(seen.insert(action.desktop_id).second) << action.desktop_id;
        EXPECT_EQ(find_desktop_action(action.name), &action);
    }
    EXPECT_EQ(find_desktop_action("reopen"), nullptr);
}

// A plain path is left bare. Otherwise the whole path goes in single quotes, and each quote inside
// becomes '\'' (close, escaped quote, reopen), so it's is written it'\''s.
TEST_F(DesktopActions, CommandsQuoteWhatAShellWouldSplit) {
    const DesktopAction& chamber = *find_desktop_action("open-chamber");
    EXPECT_EQ(desktop_action_command("/usr/bin/omvara", chamber), "/usr/bin/omvara --open-chamber");
    EXPECT_EQ(desktop_action_command("/home/a b/it's/omvara", chamber),
              "'/home/a b/it'\\''s/omvara' --open-chamber");
}

// A launcher may deliver its request twice, or after the window has taken the focus: an action
// that shows must show again, where the hotkey would put the window away.
TEST_F(DesktopActions, ThoseThatShowNeverPutTheWindowAway) {
    // The fake starts visible and focused, so this window is in front and already on the chamber
    // page.
    FakeWindow& shown = window();
    shown.shown_address = "https://velmora.test/sadhna-chamber";
    // On the chamber address, each open-chamber only brings the window forward, with no navigate.
    // Start-sitting navigates on the site address with ?start=60 instead of going through the
    // splash page.
    for (int twice = 0; twice < 2; ++twice) run_desktop_action(app, "open-chamber");
    run_desktop_action(app, "start-sitting");
    EXPECT_EQ(shown.calls, (Calls{"bring_forward", "bring_forward", "bring_forward",
                                  "navigate https://velmora.test/sadhna-chamber?start=60"}));
    shown.calls.clear();
    handle_sadhna_hotkey(app,
                         KeyState::Pressed);  // in front on the chamber: only the hotkey toggles
    EXPECT_EQ(shown.calls, Calls{"hide"});
}

// Tray present: hide. No tray but the task list restores minimized windows: minimize. Neither:
// nothing. A close request and the hotkey must agree in every case.
TEST_F(DesktopActions, ClosingAndTheHotkeyPutAwayOnlyWhereTheDesktopCanBringTheWindowBack) {
    const struct {
        bool tray, restorable;
        Calls calls;
    } cases[] = {
        {true, true, {"hide"}},
        {true, false, {"hide"}},      // the tray brings it back
        {false, true, {"minimize"}},  // the task list does
        {false, false, {}},           // nothing would: it stays
    };
    for (const auto& c : cases) {
        FakeShell fresh;
        App fresh_app{context(), fresh, {}};
        create_main_window(fresh_app);
        FakeWindow& shown = *fresh.window;
        shown.shown_address = "https://velmora.test/sadhna-chamber";
        fresh.tray_host = c.tray;
        fresh.minimized_restorable = c.restorable;
        shown.calls.clear();
        fresh.window_hooks.on_close_requested(shown);
        EXPECT_EQ(shown.calls, c.calls)
            << "close, tray " << c.tray << " restorable " << c.restorable;
        shown.calls.clear();
        // The close above may have hidden the window. The hotkey puts away only a window that is
        // shown and in front, so that state is restored first.
        shown.visible = shown.focused = true;
        handle_sadhna_hotkey(fresh_app, KeyState::Pressed);
        EXPECT_EQ(shown.calls, c.calls)
            << "hotkey, tray " << c.tray << " restorable " << c.restorable;
    }
}

// With the window shown, TrayGone must record no call. In the loop, the window is hidden first and
// then must come back.
TEST_F(DesktopActions, ATrayGoneBringsAHiddenWindowBackAndLeavesAShownOneAlone) {
    FakeWindow& shown = window();
    on_run_event(app, RunEvent::TrayGone);
    EXPECT_EQ(shown.calls, Calls{});
    for (const bool restorable : {true, false}) {
        shell.minimized_restorable = restorable;
        shown.hide();
        shown.calls.clear();
        on_run_event(app, RunEvent::TrayGone);
        // Minimized into the task list; on the screen where there is no way back from minimized.
        EXPECT_EQ(shown.calls, (restorable ? Calls{"minimize", "show"} : Calls{"show"}));
    }
}

// The first section must be the very menu object the "main" tray holds, and not a copy. The second
// section must have as many items as `window_menu_entries(false)`.
TEST_F(DesktopActions, TheWindowOffersTheTrayMenuItselfThenItsOwnSection) {
    window();
    const auto& sections = shell.window->menu.sections;
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0], shell.trays.at("main").menu);  // one menu, one count line
    EXPECT_EQ(static_cast<FakeMenu&>(*sections[0]).items.size(), tray_menu_entries().size());
    EXPECT_EQ(shell.window_menu()->items.size(), window_menu_entries(false).size());
}

}  // namespace
}  // namespace omvara::testing
