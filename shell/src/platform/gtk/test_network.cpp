/*
 * Points the web engine at a local test site described by a JSON file: test_network_from reads the
 * proxy port, the certificate path, an optional updater key and optional limits, and
 * use_test_network sends all traffic through that proxy and accepts the test certificate for a
 * fixed set of hosts. A site file without an object holding proxyPort and certPath, or a
 * certificate that does not load, throws std::runtime_error.
 */
#include "platform/gtk/test_network.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

namespace {

using nlohmann::json;

// `{"deadlineMs": …, "floorBytesPerSecond": …, "floorWindowMs": …}` under `limits[name]`, the
// floor optional.
std::optional<TransferLimits> limits_named(const json& limits, const char* name) {
    // A name that is absent gives no limits; when present, at() throws if deadlineMs is missing.
    const auto it = limits.find(name);
    if (it == limits.end()) return std::nullopt;
    // The floor fields default to zero, so {"deadlineMs": 500} gives a 500 ms deadline with no
    // floor.
    return TransferLimits{std::chrono::milliseconds(it->at("deadlineMs").get<std::int64_t>()),
                          it->value("floorBytesPerSecond", std::uint64_t{0}),
                          std::chrono::milliseconds(it->value("floorWindowMs", std::int64_t{0}))};
}

}  // namespace

TestNetwork test_network_from(const std::string& site_file) {
    std::ifstream in(site_file);
    // With exceptions off, a missing file or malformed JSON yields a discarded value, which the
    // check below rejects.
    const auto site = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!site.is_object() || !site.contains("proxyPort") || !site.contains("certPath"))
        throw std::runtime_error("cannot read the test site file " + site_file);
    const auto key = site.find("updaterPublicKey");
    const json limits = site.value("updaterLimits", json::object());
    // The proxy is always on the loopback address at the given port.
    return {"http://127.0.0.1:" + std::to_string(site.at("proxyPort").get<int>()),
            site.at("certPath").get<std::string>(),
            {"velmora.test", "www.velmora.test", "other.test"},
            key != site.end() && key->is_string() ? key->get<std::string>() : "",
            limits_named(limits, "check"),
            limits_named(limits, "download")};
}

void use_test_network(const TestNetwork& network, WebKitWebContext* context,
                      WebKitWebsiteDataManager* data) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(network.proxy_uri.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy);
    // The settings are freed right after they are handed to the data manager.
    webkit_network_proxy_settings_free(proxy);
    GError* failure = nullptr;
    auto certificate = GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(network.certificate_path.c_str(), &failure));
    GErrorPtr error(failure);
    // g_tls_certificate_new_from_file sets the error whenever it returns null, so the message is
    // there to read.
    if (!certificate) throw std::runtime_error("test certificate: " + std::string(error->message));
    for (const auto& host : network.hosts)
        webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
}

}  // namespace omvara
