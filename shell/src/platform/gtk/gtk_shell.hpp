#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/window_shell.hpp"
#include "platform/gtk/about_dialog.hpp"
#include "platform/gtk/desktop_notifications.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/portal_hotkey.hpp"
#include "platform/gtk/single_instance_linux.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "platform/gtk/worker_thread.hpp"
#include "platform/gtk/x11_hotkey.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/status_notifier_item.hpp"
#include "platform/linux/tray_host_watch.hpp"

namespace omvara {

// Called while the application is built, before any page loads; test builds point the web
// context at a stand-in site with it.
using NetworkSetup = std::function<void(WebKitWebContext*, WebKitWebsiteDataManager*)>;

class GtkShell final : public WindowShell {
  public:
    explicit GtkShell(NetworkSetup network_setup = {});
    ~GtkShell() override;

    void set_channel_handler(std::function<std::string(const ChannelMessage&)> handler) override;
    void set_menu_event_handler(std::function<void(const std::string& id)> handler) override;
    void set_hotkey(const Shortcut& shortcut, std::function<void(KeyState)> handler,
                    std::function<void(HotkeyShortfall)> on_unavailable) override;
    void set_setup(std::function<void()> setup) override;
    void set_run_event_handler(std::function<void(RunEvent)> handler) override;
    void set_action_handler(std::function<void(const std::string& action)> handler) override;
    // The desktop action this start asks for (empty: none); with `start_if_none` false, a start
    // that finds no running app ends without starting one.
    void launch_with(std::string action, bool start_if_none);

    int run(const Context& ctx) override;
    void exit(int code) override;
    void shut_down() override;

    Window& create_window(const WindowEntry& entry, WindowHooks hooks) override;
    Window* find_window(std::string_view label) override;
    std::shared_ptr<Menu> create_menu(const std::vector<MenuEntry>& entries) override;
    TrayIcon* find_tray(std::string_view id) override;
    bool tray_shown() override;
    bool restores_minimized() override;
    void notify(const Notification& notification) override;
    bool open_with_system(const std::string& address) override;
    std::optional<std::filesystem::path> data_dir() override;
    std::optional<std::filesystem::path> config_home() override;
    std::optional<std::filesystem::path> data_home() override;
    void show_about(AboutInfo about) override;
    std::unique_ptr<DoNotDisturb> do_not_disturb(Desktop desktop,
                                                 const std::string& app_id) override;
    std::optional<std::filesystem::path> runtime_dir() override;
    void run_on_ui_thread(std::function<void()> task) override;
    bool run_on_ui_thread_and_wait(std::function<void()> task) override;
    void run_in_background(std::function<void(std::stop_token)> task) override;
    void run_in_background_after(std::chrono::milliseconds delay,
                                 std::function<void(std::stop_token)> task) override;

    // The build step of `run`, on its own for in-process tests; throws on failure.
    void build(const Context& ctx);
    // The main window's GTK objects, for in-process tests.
    GtkMainWindow* main_window() const { return window_.get(); }
    // The About box while it is open, for in-process tests.
    AboutDialog* about_dialog() const { return about_ && about_->open() ? about_.get() : nullptr; }

  private:
    static void on_local_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self);
    void make_trays(GDBusConnection* bus, const Context& ctx);
    void grab_hotkey();
    void quit_on_signals();
    void on_later_start(const std::string& action, const std::string& activation_token);
    // On the loop: `run` returns `code` once the loop has ended.
    void end_loop(int code);

    NetworkSetup network_setup_;
    const Context* ctx_ = nullptr;
    std::function<std::string(const ChannelMessage&)> channel_handler_;
    std::function<void(const std::string&)> menu_event_;
    struct Hotkey {
        Shortcut shortcut;
        std::function<void(KeyState)> handler;
        std::function<void(HotkeyShortfall)> on_unavailable;
    };
    std::optional<Hotkey> hotkey_;
    std::function<void()> setup_;
    std::function<void(RunEvent)> run_event_;
    std::function<void(const std::string&)> action_;
    std::string launch_action_;
    bool start_if_none_ = true;
    GObjectPtr<WebKitWebContext> web_context_;
    std::unique_ptr<GtkMainWindow> window_;
    std::unique_ptr<AboutDialog> about_;
    std::string window_label_;
    std::map<std::string, std::unique_ptr<StatusNotifierItem>, std::less<>> trays_;
    std::unique_ptr<TrayHostWatch> tray_host_;
    std::optional<bool> restores_minimized_;  // asked of the display once
    std::unique_ptr<X11Hotkey> hotkey_grab_;
    std::unique_ptr<PortalHotkey> hotkey_portal_;
    std::unique_ptr<WorkerThread> commands_;
    std::unique_ptr<WorkerThread> background_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<DesktopNotifications> notifications_;
    std::vector<unsigned> signal_sources_;
    UiQueue ui_queue_;
    // Stopped before the threads are joined: it lets go of every thread waiting on the UI thread.
    std::stop_source ending_;
    int exit_code_ = 0;
};

}  // namespace omvara
