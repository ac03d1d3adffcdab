#pragma once
// The fake sanctuary site (tests/fake-site) as a child process, with its control port.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace omvara::testing {

class FakeSite {
  public:
    // Starts `node tests/fake-site/main.mjs` in `dir` and waits until it listens.
    explicit FakeSite(const std::filesystem::path& dir);
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    int proxy_port() const { return info_.at("proxyPort").get<int>(); }
    std::string certificate_path() const { return info_.at("certPath").get<std::string>(); }
    std::filesystem::path info_file() const { return dir_ / "site.json"; }

    nlohmann::json control(const std::string& method, const std::string& path,
                           const std::string& body = {}) const;
    void set(const nlohmann::json& patch) const { control("POST", "/state", patch.dump()); }
    // A page the site serves from now on, with its own Content-Security-Policy if one is given.
    void put_page(const std::string& host, const std::string& path, const std::string& html,
                  const std::string& csp = {}) const;
    nlohmann::json log() const { return control("GET", "/log"); }
    nlohmann::json credited() const { return control("GET", "/credited"); }
    void reset() const { control("POST", "/reset"); }

  private:
    std::string request(const std::string& method, const std::string& route,
                        const std::string& body, const std::string& content_type) const;

    std::filesystem::path dir_;
    int pid_ = -1;
    nlohmann::json info_;
};

}  // namespace omvara::testing
