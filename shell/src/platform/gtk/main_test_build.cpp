// The test build's entry point: the same program, pointed at the stand-in site whose address
// file OMVARA_TEST_SITE names (written by tests/fake-site/main.mjs).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "../../lib/startup.hpp"
#include "gtk_shell.hpp"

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
    return omvara::run_shell(shell);
}
