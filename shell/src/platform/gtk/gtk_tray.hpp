#pragma once
// The tray icon through the StatusNotifierItem protocol (libayatana-appindicator), and its menu
// as the desktop sees it over com.canonical.dbusmenu.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/window_shell.hpp"
#include "platform/gtk/gobject_ptr.hpp"

typedef struct _AppIndicator AppIndicator;

namespace omvara {

// One item of the menu, in each of the menu's views.
class GtkMenuItemHandle final : public MenuItem {
  public:
    void set_label(const std::string& label) override;
    void set_enabled(bool enabled) override;
    void add_view(GtkWidget* item) { views_.push_back(item); }
    const std::vector<GtkWidget*>& views() const { return views_; }

  private:
    std::vector<GtkWidget*> views_;  // owned by their menus
};

// One menu model, shown in as many GtkMenus as there are places that offer it (the tray, the
// window's menu button); a label change reaches every view.
class GtkTrayMenu final : public Menu {
  public:
    // `on_event` receives the id of every item chosen.
    GtkTrayMenu(const std::vector<MenuEntry>& entries,
                std::function<void(const std::string&)> on_event);
    MenuItem* item(std::string_view id) override;
    // A new view of the menu, which lives as long as the menu.
    GtkMenu* add_view();

  private:
    std::vector<MenuEntry> entries_;
    std::vector<GObjectPtr<GtkWidget>> views_;
    std::function<void(const std::string&)> on_event_;
    std::map<std::string, GtkMenuItemHandle, std::less<>> items_;
};

class GtkTray final : public TrayIcon {
  public:
    // The icon's image goes to `icon_folder`, where the desktop's tray host reads it.
    GtkTray(const TrayEntry& entry, const std::string& app_id,
            const std::filesystem::path& icon_folder);
    ~GtkTray() override;
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    void set_menu(std::shared_ptr<Menu> menu) override;
    void set_tooltip(const std::string& text) override;

  private:
    AppIndicator* indicator_ = nullptr;
    std::shared_ptr<Menu> menu_;
};

// Whether a tray host is registered with the desktop's org.kde.StatusNotifierWatcher, followed as
// hosts and watchers come and go. A watcher without a host shows no icon: it only passes items on.
class TrayHostWatch {
  public:
    // `on_gone` runs on the main loop each time the last host leaves. Without a bus no host is.
    TrayHostWatch(GDBusConnection* bus, std::function<void()> on_gone);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool present() const { return present_; }

  private:
    struct Question;
    // Reads the watcher's IsStatusNotifierHostRegistered anew.
    void ask();
    static void on_answer(GObject* bus, GAsyncResult* result, gpointer question);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GVariant*, gpointer self);
    void set_present(bool present);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancel_;
    std::function<void()> on_gone_;
    unsigned watch_ = 0;
    unsigned signals_ = 0;
    unsigned news_ = 0;  // counts what changed the answer: an older question's answer is stale
    bool present_ = false;
};

}  // namespace omvara
