// The test build's entry point: the same program, pointed at the stand-in site whose address
// file OMVARA_TEST_SITE names (written by tests/fake-site/main.mjs), and trusting the release key
// and keeping to the updater's limits that file may name. End-to-end tests may also
// drive the page: each line written to the FIFO named by OMVARA_TEST_EVAL is run as a script in
// the main window, except the line `#close`, which asks the window to close as its close button
// would (for a desktop that gives a test no other way to ask).
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/command_line.hpp"
#include "app/startup.hpp"
#include "app/uninstall_launcher.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/restart.hpp"
#include "platform/gtk/test_network.hpp"
#include "update/installation.hpp"

namespace {

struct ScriptFeed {
    omvara::GtkShell* shell;
    std::string pending;
};

gboolean on_scripts(gint fd, GIOCondition, gpointer data) {
    auto* feed = static_cast<ScriptFeed*>(data);
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        feed->pending.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = feed->pending.find('\n')) != std::string::npos;) {
        const std::string script = feed->pending.substr(0, end);
        feed->pending.erase(0, end + 1);
        if (script == "#close") {
            if (auto* window = feed->shell->main_window()) gtk_window_close(window->gtk_window());
        } else if (auto* window = feed->shell->find_window("main")) {
            window->evaluate(script);
        }
    }
    return G_SOURCE_CONTINUE;
}

void feed_scripts_from(const char* fifo, omvara::GtkShell& shell) {
    // Opened for writing too, so the FIFO never reads as closed between test writers.
    const int fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    g_unix_fd_add(fd, G_IO_IN, on_scripts, new ScriptFeed{&shell, {}});
}

}  // namespace

int main(int argc, char** argv) {
    omvara::Context ctx = omvara::context();
    const auto command = omvara::read_command_line(argc, argv, ctx.identity.version);
    if (command.exit_code) return *command.exit_code;
    if (command.uninstall_launcher)
        return omvara::run_uninstall_launcher(g_get_user_data_dir(), g_get_user_config_dir(),
                                              ctx.identity, std::cout, std::cerr);
    const auto executable = omvara::running_executable();
    omvara::StartOptions options{.in_background = command.in_background};
    omvara::NetworkSetup network_setup;
    if (const char* site_file = std::getenv("OMVARA_TEST_SITE"); site_file && *site_file) {
        try {
            const auto network = omvara::test_network_from(site_file);
            options.route = {network.proxy_uri, network.certificate_path};
            if (!network.updater_public_key.empty())
                ctx.updater.public_keys = {network.updater_public_key};
            if (network.update_check_limits) ctx.updater.check = *network.update_check_limits;
            if (network.update_download_limits)
                ctx.updater.download = *network.update_download_limits;
            network_setup = [network](WebKitWebContext* context, WebKitWebsiteDataManager* data) {
                omvara::use_test_network(network, context, data);
            };
        } catch (const std::exception& e) {
            std::cerr << "OMVARA_TEST_SITE: " << e.what() << std::endl;
            return 1;
        }
    }
    int code;
    {
        omvara::GtkShell shell(network_setup);
        shell.launch_with(command.action, command.start_if_none);
        if (const char* fifo = std::getenv("OMVARA_TEST_EVAL"); fifo && *fifo)
            feed_scripts_from(fifo, shell);
        code = omvara::run_shell(shell, ctx, options);
    }
    return omvara::finish_run(code, executable);
}
