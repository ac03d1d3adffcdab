#pragma once
// The main window on GTK 3: a GtkWindow holding one WebKitWebView.
#include <webkit2/webkit2.h>

#include "base/window_shell.hpp"
#include "platform/gtk/gtk_menu_view.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

class GtkMainWindow final : public Window {
  public:
    GtkMainWindow(WebKitWebContext* context, const WindowEntry& entry, WindowHooks hooks,
                  const std::string& start_address);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    void show() override;
    void hide() override;
    void minimize() override;
    void bring_forward() override;
    void focus() override;
    bool is_visible() override;
    bool is_focused() override;
    std::optional<std::string> address() override;
    void navigate(const std::string& address) override;
    void evaluate(const std::string& script) override;
    void set_icon(PngImage png) override;
    void set_menu(WindowMenu menu) override;

    // An activation token (of a later start, a desktop action, a notification click, a portal
    // shortcut), used by the next `bring_forward` or `focus`.
    void set_activation_token(const std::string& token);

    WebKitWebView* web_view() const { return view_; }
    // The menu button's menu, once there is one.
    GtkMenu* menu() const { return menu_ ? GTK_MENU(menu_.get()) : nullptr; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer self);
    // Shown, not minimized, and holding the keyboard focus.
    bool in_front();
    // Raises the window with the focus, as a request of the moment it is made.
    void present();
    static void on_menu_button(GtkWidget* button, gpointer self);

    GObjectPtr<GtkWidget> window_;
    GtkWidget* title_bar_ = nullptr;  // owned by the window
    WebKitWebView* view_;
    WindowHooks hooks_;
    GObjectPtr<GtkWidget> menu_;
    std::vector<std::unique_ptr<GtkMenuView>> menu_views_;
    std::function<void()> on_menu_open_;
    bool has_token_ = false;
    unsigned recovery_ = 0;  // the timer that loads a page again after its process ended
    std::string recovery_address_;
};

}  // namespace omvara
