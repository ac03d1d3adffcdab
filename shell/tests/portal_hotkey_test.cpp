// The portal's shortcut flow against the stand-in portal (tests/desktop/standins.py) on a
// private session bus: bound only when the answer lists the shortcut, the app id registered
// first where the portal asks for one, and a press's activation token handed on before the press.
#include "portal_hotkey.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace omvara::testing {
namespace {

const std::string kStandins = std::string(OMVARA_SOURCE_DIR) + "/tests/desktop/standins.py";

// Runs the main loop until `done` holds or five seconds pass; says whether it held.
template <class Done>
bool iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
    return done();
}

// A dbus-daemon of the test's own, with the stand-ins given `options` on it.
class PrivateDesktop {
  public:
    explicit PrivateDesktop(std::vector<std::string> options) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("omvara-portal-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        const char* daemon[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                nullptr};
        gint out = -1;
        GError* failure = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(daemon), nullptr,
                                      G_SPAWN_SEARCH_PATH, nullptr, nullptr, &daemon_, nullptr,
                                      &out, nullptr, &failure))
            throw std::runtime_error(failure->message);
        std::string line;
        for (char c; read(out, &c, 1) == 1 && c != '\n';) line += c;
        close(out);
        address_ = line;
        std::vector<std::string> args = {"/usr/bin/python3", kStandins, "serve",   "--bus",
                                         address_,           "--log",   log_file()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                           &standins_, &failure))
            throw std::runtime_error(failure->message);
        if (!iterate_until([this] { return !events("ready").empty(); }))
            throw std::runtime_error("the stand-ins did not start");
        bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }
    ~PrivateDesktop() {
        for (GPid pid : {standins_, daemon_}) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            g_spawn_close_pid(pid);
        }
        std::filesystem::remove_all(folder_);
    }

    GDBusConnection* bus() const { return bus_.get(); }
    std::string log_file() const { return (folder_ / "desktop.log").string(); }

    // The logged events named `name`, in order; every event for an empty name.
    std::vector<nlohmann::json> events(const std::string& name = "") const {
        std::vector<nlohmann::json> found;
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);) {
            auto event = nlohmann::json::parse(line);
            if (name.empty() || event["event"] == name) found.push_back(std::move(event));
        }
        return found;
    }

    // One stroke of every bound shortcut, with `token` where it is not empty.
    void press(const std::string& token) {
        const std::string command = "/usr/bin/python3 '" + kStandins + "' press --bus '" +
                                    address_ + "' --token '" + token + "'";
        ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
    }

  private:
    std::filesystem::path folder_;
    std::string address_;
    GPid daemon_ = 0, standins_ = 0;
    GObjectPtr<GDBusConnection> bus_;
};

struct Outcome {
    int failures = 0;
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
        .on_failure = [&outcome] { ++outcome.failures; },
    };
}

const Shortcut kShortcut{.primary = true, .shift = true, .key = "S"};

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
    EXPECT_EQ(outcome.failures, 0);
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
    EXPECT_EQ(outcome.failures, 0);
}

TEST(PortalHotkey, AnEmptyListOfShortcutsInASuccessfulAnswerIsNotABind) {
    PrivateDesktop desktop({"--bind-nothing"});
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    ASSERT_TRUE(iterate_until([&] { return outcome.failures > 0; }));
    EXPECT_EQ(desktop.events("portal-bind").size(), 1u);  // asked, and answered with nothing
    EXPECT_EQ(outcome.failures, 1);
}

TEST(PortalHotkey, NoPortalOnTheBusFailsOnce) {
    PrivateDesktop desktop({"--services", "notifications"});
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(desktop.bus(), "org.velmora.omvara", kShortcut, recording(outcome));
    ASSERT_TRUE(iterate_until([&] { return outcome.failures > 0; }));
    EXPECT_EQ(outcome.failures, 1);
}

TEST(PortalHotkey, NoBusAtAllFailsAtOnce) {
    Outcome outcome;
    PortalHotkey hotkey;
    hotkey.bind(nullptr, "org.velmora.omvara", kShortcut, recording(outcome));
    EXPECT_EQ(outcome.failures, 1);
}

}  // namespace
}  // namespace omvara::testing
