// The portal's shortcut flow against the stand-in portal (tests/desktop/standins.py) on a
// private session bus: bound only when the answer lists the shortcut, the app id registered
// first where the portal asks for one, and a press's activation token handed on before the press.
#include "platform/gtk/portal_hotkey.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "private_desktop.hpp"

namespace omvara::testing {
namespace {

struct Outcome {
    std::vector<HotkeyShortfall> failures;
    std::vector<std::string> seen;  // "token <t>", "pressed", "released", in order
};

PortalHotkey::Handlers recording(Outcome& outcome) {
    return {
        .on_key =
            [&outcome](KeyState state) {
                outcome.seen.push_back(state == KeyState::Pressed ? "pressed" : "released");
            },
        .on_activation_token =
            [&outcome](const std::string& token) { outcome.seen.push_back("token " + token); },
        .on_failure = [&outcome](HotkeyShortfall why) { outcome.failures.push_back(why); },
    };
}

const Shortcut kShortcut{.primary = true, .shift = true, .key = "S"};

// Waits until the portal has answered every call sent on `bus` before this one, then runs what
// those answers queued on the loop (a bounded number of iterations: nothing here repeats).
void settle(GDBusConnection* bus) {
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &failure));
    GErrorPtr error(failure);
    ASSERT_TRUE(reply) << (error ? error->message : "no answer");
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(PortalHotkey, ABindListedByThePortalDeliversStrokesWithTheirActivationToken) {
    PrivateDesktop desktop({});
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    ASSERT_TRUE(iterate_until([&] { return !desktop.events("portal-bind").empty(); }));
    EXPECT_EQ(desktop.events("portal-bind")[0]["trigger"], "CTRL+SHIFT+s");
    EXPECT_TRUE(desktop.events("registry").empty());  // this portal has no Registry: tolerated
    // Strokes sent before the app has subscribed to them are lost: send until one is heard.
    ASSERT_TRUE(iterate_until([&] {
        if (outcome.seen.empty()) desktop.press("launcher-token-7");
        return outcome.seen.size() >= 3;
    }));
    EXPECT_EQ(std::vector(outcome.seen.begin(), outcome.seen.begin() + 3),
              (std::vector<std::string>{"token launcher-token-7", "pressed", "released"}));
    // A stroke without a token hands none on (strokes sent above may still be arriving).
    outcome.seen.clear();
    desktop.press("");
    ASSERT_TRUE(iterate_until([&] {
        const auto& seen = outcome.seen;
        return seen.size() >= 2 && seen.back() == "released" && seen.end()[-2] == "pressed" &&
               (seen.size() == 2 || seen.end()[-3] == "released");
    }));
    EXPECT_TRUE(outcome.failures.empty());
}

TEST(PortalHotkey, ThePortalsRegistryHearsTheAppIdBeforeTheSession) {
    PrivateDesktop desktop({"--registry"});
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    ASSERT_TRUE(iterate_until([&] { return !desktop.events("portal-bind").empty(); }));
    std::vector<std::string> order;
    for (const auto& event : desktop.events())
        if (event["event"] != "ready") order.push_back(event["event"]);
    EXPECT_EQ(order, (std::vector<std::string>{"registry", "portal-session", "portal-bind"}));
    EXPECT_EQ(desktop.events("registry")[0]["app_id"], "org.velmora.omvara");
    EXPECT_TRUE(outcome.failures.empty());
}

// The shell lets go of its hotkey at the end while the portal may still be answering it.
TEST(PortalHotkey, AHotkeyGoneBeforeThePortalAnswersHearsNothingMore) {
    PrivateDesktop desktop({"--registry"});
    Outcome outcome;
    auto hotkey = std::make_unique<PortalHotkey>();
    hotkey->bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    hotkey.reset();
    settle(desktop.bus());
    settle(desktop.bus());  // a session asked for by a stale answer would have reached it by now
    EXPECT_EQ(desktop.events("registry").size(), 1u);
    EXPECT_TRUE(desktop.events("portal-session").empty());
    EXPECT_TRUE(outcome.failures.empty());
}

// KDE answers so and lets the member assign the key in its settings later: strokes of that key
// still arrive.
TEST(PortalHotkey, AnEmptyListOfShortcutsIsNotABindButStrokesAreStillHeard) {
    PrivateDesktop desktop({"--bind-nothing"});
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    ASSERT_TRUE(iterate_until([&] { return !outcome.failures.empty(); }));
    EXPECT_EQ(desktop.events("portal-bind").size(), 1u);  // asked, and answered with nothing
    EXPECT_EQ(outcome.failures, std::vector{HotkeyShortfall::NotAssigned});
    desktop.assign();
    ASSERT_TRUE(iterate_until([&] {
        if (outcome.seen.empty()) desktop.press("");
        return outcome.seen.size() >= 2;
    }));
    EXPECT_EQ(std::vector(outcome.seen.begin(), outcome.seen.begin() + 2),
              (std::vector<std::string>{"pressed", "released"}));
    EXPECT_EQ(outcome.failures.size(), 1u);
}

TEST(PortalHotkey, NoPortalOnTheBusFailsOnce) {
    PrivateDesktop desktop({"--services", "notifications"});
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    ASSERT_TRUE(iterate_until([&] { return !outcome.failures.empty(); }));
    EXPECT_EQ(outcome.failures, std::vector{HotkeyShortfall::NotGranted});
}

TEST(PortalHotkey, NoBusAtAllFailsAtOnce) {
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(nullptr, "org.velmora.omvara", kShortcut, recording(outcome));
    EXPECT_EQ(outcome.failures, std::vector{HotkeyShortfall::NotGranted});
}

}  // namespace
}  // namespace omvara::testing
