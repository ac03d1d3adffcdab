#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1.
#include <webkit2/webkit2.h>

#include <memory>
#include <thread>

#include "../window_shell.hpp"
#include "command_worker.hpp"
#include "gtk_window.hpp"
#include "single_instance_linux.hpp"

namespace omvara {

// Test builds only: reach the stand-in site through a local proxy and trust its certificate.
struct TestNetwork {
    std::string proxy_uri;
    std::string certificate_path;
    std::vector<std::string> hosts;
};

class GtkShell final : public WindowShell {
  public:
    explicit GtkShell(std::optional<TestNetwork> network = std::nullopt);
    ~GtkShell() override;

    void register_facility(Facility facility) override;
    void set_command_handler(std::function<CommandReply(const CommandCall&)> handler) override;
    void set_setup(std::function<void()> setup) override;
    void set_run_event_handler(std::function<void(RunEvent)> handler) override;

    int run(const Context& ctx) override;
    void exit(int code) override;

    Window& create_window(const WindowEntry& entry, WindowHooks hooks) override;
    Window* find_window(std::string_view label) override;
    bool open_with_system(const std::string& address) override;
    std::optional<std::filesystem::path> data_dir() override;
    void run_on_ui_thread(const std::function<void()>& task) override;

    // The build step of `run`, on its own for in-process tests; throws on failure.
    void build(const Context& ctx);
    // The main window's GTK objects, for in-process tests.
    GtkMainWindow* main_window() const { return window_.get(); }

  private:
    static void on_local_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_channel_request(WebKitURISchemeRequest* request, gpointer self);

    std::optional<TestNetwork> network_;
    const Context* ctx_ = nullptr;
    std::thread::id ui_thread_;
    std::vector<Facility> facilities_;
    std::function<CommandReply(const CommandCall&)> command_handler_;
    std::function<void()> setup_;
    std::function<void(RunEvent)> run_event_;
    WebKitWebContext* web_context_ = nullptr;
    std::unique_ptr<GtkMainWindow> window_;
    std::string window_label_;
    std::unique_ptr<CommandWorker> commands_;
    std::unique_ptr<SingleInstance> instance_;
    int exit_code_ = 0;
};

}  // namespace omvara
