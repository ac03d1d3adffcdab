/*
 * Checks how the Sadhna hotkey acts on the main window, given the page it shows, whether it is
 * visible and whether it is focused. Each table case builds its own fake shell, app and window, so
 * no state or recorded call carries over between cases. A press on the chamber page while visible
 * and focused hides the window. The same page, when hidden or unfocused, is brought forward
 * instead. Any other page, or no page at all, gets the kChamberOnSite or kChamberViaSplash calls.
 * Only a press acts, and a press before the window exists does nothing.
 */
#include "window/sadhna_hotkey.hpp"

#include "core_fixture.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

class SadhnaHotkey : public CoreTest {};

TEST_F(SadhnaHotkey, DecisionTable) {
    const Calls hide = {"hide"};
    const Calls bring_forward = {"bring_forward"};
    const Calls chamber_on_site = kChamberOnSite;
    const Calls chamber_via_splash = kChamberViaSplash;
    const struct {
        std::optional<std::string> address;
        bool visible, focused;
        Calls calls;
    } cases[] = {
        {"https://velmora.test/sadhna-chamber", true, true, hide},
        {"https://velmora.test/sadhna-chamber?start=60", true, false, bring_forward},
        {"https://velmora.test/sadhna-chamber", false, true, bring_forward},  // hidden: unfocused
        {"omvara://localhost/index.html?go=/sadhna-chamber", true, true, hide},
        {"omvara://localhost/index.html?go=/sadhna-chamber%3Fstart%3D60", false, false,
         bring_forward},
        // The drone item's shorter mark is not enough for the hotkey.
        {"https://velmora.test/portal?view=chamber", true, true, chamber_on_site},
        {"https://velmora.test/portal", true, true, chamber_on_site},
        {"https://velmora.test/portal", false, false, chamber_on_site},
        {"https://www.velmora.test/sadhna", true, true, chamber_via_splash},
        {std::nullopt, true, true, chamber_via_splash},
    };
    for (const auto& c : cases) {
        // A fresh shell and app per case: reusing the fixture's app would carry the window and its
        // calls from the previous case into the next.
        FakeShell fresh;
        App fresh_app{context(), fresh, {}};
        create_main_window(fresh_app);
        FakeWindow& window = *fresh.window;
        window.shown_address = c.address;
        window.visible = c.visible;
        window.focused = c.focused;
        // Creating the window records calls of its own; clearing them leaves only what the hotkey
        // does.
        window.calls.clear();
        handle_sadhna_hotkey(fresh_app, KeyState::Pressed);
        EXPECT_EQ(window.calls, c.calls)
            << c.address.value_or("(none)") << " visible " << c.visible << " focused " << c.focused;
    }
}

// With the chamber page shown, the two presses give hide, then bring_forward, while the releases
// between them add no call.
TEST_F(SadhnaHotkey, OnlyThePressActsSoPressesAlternate) {
    create_main_window(app);
    FakeWindow& window = *shell.window;
    window.shown_address = "https://velmora.test/sadhna-chamber";
    window.calls.clear();
    for (auto state :
         {KeyState::Pressed, KeyState::Released, KeyState::Pressed, KeyState::Released})
        handle_sadhna_hotkey(app, state);
    EXPECT_EQ(window.calls, (Calls{"hide", "bring_forward"}));
}

TEST_F(SadhnaHotkey, BeforeTheWindowExistsAPressDoesNothing) {
    handle_sadhna_hotkey(app, KeyState::Pressed);
    // The press neither creates a window nor fails without one.
    EXPECT_FALSE(shell.window);
}

}  // namespace
}  // namespace omvara::testing
