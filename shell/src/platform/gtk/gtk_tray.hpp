#pragma once
// The tray icon through the StatusNotifierItem protocol (libayatana-appindicator), and its menu
// as the desktop sees it over com.canonical.dbusmenu.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gobject_ptr.hpp"
#include "window_shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace omvara {

class GtkMenuItemHandle final : public MenuItem {
  public:
    explicit GtkMenuItemHandle(GtkWidget* item) : item_(item) {}
    void set_label(const std::string& label) override;
    void set_enabled(bool enabled) override;
    GtkWidget* widget() const { return item_; }

  private:
    GtkWidget* item_;  // owned by its menu
};

class GtkTrayMenu final : public Menu {
  public:
    // `on_event` receives the id of every item chosen.
    GtkTrayMenu(const std::vector<MenuEntry>& entries,
                std::function<void(const std::string&)> on_event);
    MenuItem* item(std::string_view id) override;
    GtkMenu* gtk_menu() const { return GTK_MENU(menu_.get()); }

  private:
    GObjectPtr<GtkWidget> menu_;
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
    AppIndicator* indicator_;
    std::shared_ptr<Menu> menu_;
};

}  // namespace omvara
