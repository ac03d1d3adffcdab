// The test build's entry point: the same program, pointed at the stand-in site whose address
// file OMVARA_TEST_SITE names (written by tests/fake-site/main.mjs). End-to-end tests may also
// drive the page: each line written to the FIFO named by OMVARA_TEST_EVAL is run as a script in
// the main window.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "../../lib/startup.hpp"
#include "gtk_shell.hpp"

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
        if (auto* window = feed->shell->find_window("main")) window->evaluate(script);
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

int main() {
    const char* site_file = std::getenv("OMVARA_TEST_SITE");
    std::optional<omvara::TestNetwork> network;
    if (site_file && *site_file) {
        std::ifstream in(site_file);
        const auto site = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (!site.is_object()) {
            std::cerr << "OMVARA_TEST_SITE: cannot read " << site_file << std::endl;
            return 1;
        }
        network = omvara::TestNetwork{
            "http://127.0.0.1:" + std::to_string(site.at("proxyPort").get<int>()),
            site.at("certPath").get<std::string>(),
            {"velmora.test", "www.velmora.test", "other.test"}};
    }
    omvara::GtkShell shell(network);
    if (const char* fifo = std::getenv("OMVARA_TEST_EVAL"); fifo && *fifo)
        feed_scripts_from(fifo, shell);
    return omvara::run_shell(shell);
}
