#include "app/desktop_actions.hpp"

#include <set>

#include "app/startup.hpp"
#include "core_fixture.hpp"
#include "tray/tray_menu.hpp"
#include "tray/window_menu.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

class DesktopActions : public CoreTest {
  protected:
    FakeWindow& window() {
        setup_app(app);
        shell.window->calls.clear();
        return *shell.window;
    }
};

TEST_F(DesktopActions, EachDoesWhatItsMenuItemOrTheHotkeyDoes) {
    const struct {
        const char* action;
        Calls calls;
    } cases[] = {
        {"open-chamber", kChamberViaSplash},
        {"start-sitting",
         {"show", "unminimize", "focus",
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
        EXPECT_EQ(fresh.notifications.size(), std::string_view(c.action) == "bodh-vani" ? 1u : 0u);
        EXPECT_EQ(fresh.exit_code,
                  std::string_view(c.action) == "quit" ? std::optional(0) : std::nullopt);
    }
}

TEST_F(DesktopActions, TheLauncherEntryIdsAndOptionsAreDistinct) {
    std::set<std::string_view> seen;
    for (const auto& action : desktop_actions()) {
        EXPECT_EQ(action.option, "--" + std::string(action.name));
        EXPECT_TRUE(seen.insert(action.desktop_id).second) << action.desktop_id;
        EXPECT_EQ(find_desktop_action(action.name), &action);
    }
    EXPECT_EQ(find_desktop_action("reopen"), nullptr);
}

TEST_F(DesktopActions, CommandsQuoteWhatAShellWouldSplit) {
    const DesktopAction& chamber = *find_desktop_action("open-chamber");
    EXPECT_EQ(desktop_action_command("/usr/bin/omvara", chamber), "/usr/bin/omvara --open-chamber");
    EXPECT_EQ(desktop_action_command("/home/a b/it's/omvara", chamber),
              "'/home/a b/it'\\''s/omvara' --open-chamber");
}

TEST_F(DesktopActions, WithoutATrayClosingAndTheHotkeyMinimizeInsteadOfHiding) {
    FakeWindow& shown = window();
    shell.tray_host = false;
    shell.window_hooks.on_close_requested(shown);
    shown.shown_address = "https://velmora.test/sadhna-chamber";
    run_desktop_action(app, "open-chamber");  // shown and focused on the chamber: put away
    EXPECT_EQ(shown.calls, (Calls{"minimize", "minimize"}));
    shell.tray_host = true;  // a tray host came
    shown.calls.clear();
    shell.window_hooks.on_close_requested(shown);
    EXPECT_EQ(shown.calls, Calls{"hide"});
}

TEST_F(DesktopActions, ATrayGoneBringsAHiddenWindowBackMinimizedAndLeavesAShownOneAlone) {
    FakeWindow& shown = window();
    on_run_event(app, RunEvent::TrayGone);
    EXPECT_EQ(shown.calls, Calls{});
    shown.hide();
    shown.calls.clear();
    on_run_event(app, RunEvent::TrayGone);
    EXPECT_EQ(shown.calls, (Calls{"minimize", "show"}));
}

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
