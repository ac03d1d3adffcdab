#pragma once
// A desktop of the tests' own: a dbus-daemon with the stand-ins of tests/desktop/standins.py on
// it, ended with the object.
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara::testing {

inline const std::string kStandins = std::string(OMVARA_SOURCE_DIR) + "/tests/desktop/standins.py";
inline const std::string kBusConfig =
    "--config-file=" + std::string(OMVARA_SOURCE_DIR) + "/tests/desktop/session-bus.conf";

// Runs the main loop until `done` holds or five seconds pass; says whether it held.
template <class Done>
inline bool iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
    return done();
}

// A dbus-daemon of the test's own, with the stand-ins given `options` on it.
class PrivateDesktop {
  public:
    explicit PrivateDesktop(std::vector<std::string> options) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "omvara-desktop-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
        folder_ = pattern;
        const char* daemon[] = {"dbus-daemon", kBusConfig.c_str(), "--nofork", "--print-address=1",
                                nullptr};
        gint out = -1;
        GError* failure = nullptr;
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<char**>(daemon), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                end_with_the_test, nullptr, &daemon_, nullptr, &out, nullptr, &failure))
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
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                           end_with_the_test, nullptr, &standins_, &failure)) {
            end_children();  // a daemon left running would hold the test runner's output open
            throw std::runtime_error(failure->message);
        }
        if (!iterate_until([this] { return !events("ready").empty(); })) {
            end_children();
            throw std::runtime_error("the stand-ins did not start");
        }
        bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }
    ~PrivateDesktop() { end_children(); }

    GDBusConnection* bus() const { return bus_.get(); }
    const std::string& address() const { return address_; }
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
    void press(const std::string& token) { standins("press", "--token '" + token + "'"); }

    // The member assigns keys to the shortcuts a --bind-nothing portal bound nothing to.
    void assign() { standins("assign"); }

  private:
    // Runs a command of the stand-ins against this desktop's bus.
    void standins(const std::string& command, const std::string& options = "") {
        const std::string line = "/usr/bin/python3 '" + kStandins + "' " + command + " --bus '" +
                                 address_ + "' " + options;
        if (!g_spawn_command_line_sync(line.c_str(), nullptr, nullptr, nullptr, nullptr))
            throw std::runtime_error("the stand-ins could not " + command);
    }

    // A test that crashes never runs the destructor; its children (ours, not reaped by GLib, so
    // that this reaches them) must not live on holding the test runner's output open.
    static void end_with_the_test(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

    void end_children() {
        for (GPid pid : {standins_, daemon_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            g_spawn_close_pid(pid);
        }
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path folder_;
    std::string address_;
    GPid daemon_ = 0, standins_ = 0;
    GObjectPtr<GDBusConnection> bus_;
};

}  // namespace omvara::testing
