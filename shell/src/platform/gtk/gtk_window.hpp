#pragma once
// The main window on GTK 3: a GtkWindow holding one WebKitWebView.
#include <webkit2/webkit2.h>

#include "../window_shell.hpp"

namespace omvara {

class GtkMainWindow final : public Window {
  public:
    GtkMainWindow(WebKitWebContext* context, const WindowEntry& entry, WindowHooks hooks,
                  const std::string& start_address);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    bool show() override;
    bool hide() override;
    bool unminimize() override;
    bool focus() override;
    bool is_visible() override;
    bool is_focused() override;
    std::optional<std::string> address() override;
    bool navigate(const std::string& address) override;
    bool evaluate(const std::string& script) override;

    WebKitWebView* web_view() const { return view_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);

    GtkWidget* window_;
    WebKitWebView* view_;
    WindowHooks hooks_;
};

}  // namespace omvara
