#pragma once
// Test builds only: reach the stand-in site through its local proxy and trust its certificate
// for its own hosts.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"

namespace omvara {

struct TestNetwork {
    std::string proxy_uri;
    std::string certificate_path;
    std::vector<std::string> hosts;
    std::string updater_public_key;  // releases signed for the test; empty: the compiled-in key
    // Shorter than the compiled-in limits, so that a test of a slow server need not wait minutes.
    std::optional<TransferLimits> update_check_limits;
    std::optional<TransferLimits> update_download_limits;
};

// The network of the fake site whose address file (written by tests/fake-site/main.mjs) is at
// `site_file`; throws std::runtime_error when the file cannot be read.
TestNetwork test_network_from(const std::string& site_file);

// Applies `network` to a web context; throws std::runtime_error for an unreadable certificate.
void use_test_network(const TestNetwork& network, WebKitWebContext* context,
                      WebKitWebsiteDataManager* data);

}  // namespace omvara
