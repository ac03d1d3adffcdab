#pragma once
// The real GTK backend with the real web view, wired as the app wires it, against the fake site.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/app.hpp"
#include "fake_site.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace omvara::testing {

// Process-wide: a scratch home (data, config and cache folders), the fake site, and a stand-in
// default browser that logs every address handed to the system opener.
struct WebViewEnvironment {
    static std::filesystem::path home();
    static FakeSite& site();
    static std::filesystem::path opened_log();
};

class WebViewTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the shell and runs the setup step, as a start of the app does; `before` runs first.
    void start(const std::function<void(App&)>& before = {});

    GtkMainWindow& window() const { return *shell->main_window(); }
    std::string uri() const;
    // Turns the main loop until `done` holds; false after `seconds`.
    bool wait_until(const std::function<bool()>& done, double seconds = 30);
    // Loads `address` and waits until the page has finished loading.
    void open(const std::string& address);
    // Runs `body` as an async function in the page; its result, or {"error": text} if it threw.
    nlohmann::json js(const std::string& body);
    std::vector<std::string> opened() const;
    std::filesystem::path queue_file() const;

    FakeSite& site = WebViewEnvironment::site();
    std::unique_ptr<GtkShell> shell;
    std::unique_ptr<App> app;
};

}  // namespace omvara::testing
