#include "platform/gtk/gtk_tray.hpp"

#include <gdk/gdkwayland.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/gtk/png_file.hpp"
#include "platform/gtk/ui_thread.hpp"

namespace omvara {

namespace {

constexpr const char* kIconName = "omvara-tray";

// With no tray host, libayatana-appindicator falls back to an XEmbed status icon, which cannot
// exist on Wayland and logs GTK criticals there; the window's own menu stands in for the tray.
void without_status_icon_on_wayland() {
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return;
    auto* indicators = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    indicators->fallback = nullptr;
    indicators->unfallback = nullptr;
    g_type_class_unref(indicators);
}

}  // namespace

void GtkMenuItemHandle::set_label(const std::string& label) {
    OMVARA_ASSERT_UI_THREAD();
    for (GtkWidget* item : views_) gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
}

void GtkMenuItemHandle::set_enabled(bool enabled) {
    OMVARA_ASSERT_UI_THREAD();
    for (GtkWidget* item : views_) gtk_widget_set_sensitive(item, enabled);
}

GtkTrayMenu::GtkTrayMenu(const std::vector<MenuEntry>& entries,
                         std::function<void(const std::string&)> on_event)
    : entries_(entries), on_event_(std::move(on_event)) {
    for (const auto& entry : entries_)
        if (!entry.separator) items_.try_emplace(entry.id);
}

GtkMenu* GtkTrayMenu::add_view() {
    GtkWidget* menu = views_.emplace_back(GObjectPtr<GtkWidget>::adopt(gtk_menu_new())).get();
    for (const auto& entry : entries_) {
        if (entry.separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        items_.at(entry.id).add_view(item);
        g_object_set_data_full(G_OBJECT(item), "omvara-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                             const auto* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(chosen), "omvara-id"));
                             static_cast<GtkTrayMenu*>(self)->on_event_(id);
                         }),
                         this);
    }
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

MenuItem* GtkTrayMenu::item(std::string_view id) {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

GtkTray::GtkTray(const TrayEntry& entry, const std::string& app_id,
                 const std::filesystem::path& icon_folder) {
    without_status_icon_on_wayland();
    indicator_ =
        app_indicator_new_with_path((app_id + "." + entry.id).c_str(), kIconName,
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
    // Tray hosts read the icon by name from a folder; the image itself is compiled in.
    write_png_file(entry.icon, icon_folder / (std::string(kIconName) + ".png"));
    set_tooltip(entry.tooltip);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

GtkTray::~GtkTray() {
    g_object_unref(indicator_);
}

void GtkTray::set_menu(std::shared_ptr<Menu> menu) {
    OMVARA_ASSERT_UI_THREAD();
    auto* gtk_menu = dynamic_cast<GtkTrayMenu*>(menu.get());
    if (!gtk_menu) throw std::invalid_argument("a menu made by another shell");
    app_indicator_set_menu(indicator_, gtk_menu->add_view());
    menu_ = std::move(menu);
}

// StatusNotifierItem hosts show the title where other trays show a tooltip; screen readers read
// the icon's accessible description.
void GtkTray::set_tooltip(const std::string& text) {
    OMVARA_ASSERT_UI_THREAD();
    app_indicator_set_title(indicator_, text.c_str());
    app_indicator_set_icon_full(indicator_, kIconName, text.c_str());
}

TrayHostWatch::TrayHostWatch(std::function<void()> on_gone)
    : on_gone_(std::move(on_gone)),
      watch_(g_bus_watch_name(
          G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const char*, const char*, gpointer self) {
              static_cast<TrayHostWatch*>(self)->present_ = true;
          },
          [](GDBusConnection*, const char*, gpointer data) {
              auto* self = static_cast<TrayHostWatch*>(data);
              if (std::exchange(self->present_, false) && self->on_gone_) self->on_gone_();
          },
          this, nullptr)) {}

TrayHostWatch::~TrayHostWatch() {
    g_bus_unwatch_name(watch_);
}

}  // namespace omvara
