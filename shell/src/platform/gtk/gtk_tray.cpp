/*
 * Builds the tray icon on libayatana-appindicator, the GTK menus that show one menu model, and a
 * watch on whether a StatusNotifierItem host is present. GtkTrayMenu keeps its entries and one
 * handle per item id; each add_view builds another GtkMenu from those entries and registers its
 * widgets with the handles, so a label or enabled change reaches every view. GtkTray hands such a
 * view to its indicator and holds the model through a shared_ptr. TrayHostWatch asks the watcher
 * over D-Bus and follows its signals, counting changes in news_ so a stale answer is dropped.
 */
#include "platform/gtk/gtk_tray.hpp"

#include <gdk/gdkwayland.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "platform/gtk/png_file.hpp"
#include "platform/gtk/ui_thread.hpp"

namespace omvara {

namespace {

constexpr const char* kIconName = "omvara-tray";

// With no tray host, libayatana-appindicator falls back to an XEmbed status icon, which cannot
// exist on Wayland and logs GTK criticals there; the window's own menu stands in for the tray.
void without_status_icon_on_wayland() {
    // Only Wayland loses the fallback. The pointers sit on the class, so every AppIndicator the
    // process makes afterwards goes without it.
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
    // Separators get no handle; with a duplicate id, try_emplace keeps one handle, which then
    // collects the widgets of every entry with that id.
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
        // The constructor made a handle for each non-separator id, so `at` finds one here.
        items_.at(entry.id).add_view(item);
        // The id rides on the widget, so one callback serves every item; g_free releases the copy
        // with the widget.
        g_object_set_data_full(G_OBJECT(item), "omvara-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                             const auto* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(chosen), "omvara-id"));
                             // The user data is the menu that built this view, so its on_event_
                             // gets the id.
                             static_cast<GtkTrayMenu*>(self)->on_event_(id);
                         }),
                         this);
    }
    // New GTK 3 widgets start hidden; without this the menu would open empty.
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

MenuItem* GtkTrayMenu::item(std::string_view id) {
    const auto it = items_.find(id);
    // An unknown id or a separator's id gives nullptr.
    return it == items_.end() ? nullptr : &it->second;
}

GtkTray::GtkTray(const TrayEntry& entry, const std::string& app_id,
                 const std::filesystem::path& icon_folder) {
    // Runs before the indicator exists, so this instance is made without the fallback.
    without_status_icon_on_wayland();
    // The indicator's id joins the app id and the tray id: "org.example.App" and "tray" give
    // "org.example.App.tray".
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
    // Only a GtkTrayMenu can build views; any other menu throws before the indicator changes.
    auto* gtk_menu = dynamic_cast<GtkTrayMenu*>(menu.get());
    if (!gtk_menu) throw std::invalid_argument("a menu made by another shell");
    // Each call builds a fresh view, which lives as long as the menu model.
    app_indicator_set_menu(indicator_, gtk_menu->add_view());
    menu_ = std::move(menu);
}

// StatusNotifierItem hosts show the title where other trays show a tooltip; screen readers read
// the icon's accessible description.
void GtkTray::set_tooltip(const std::string& text) {
    OMVARA_ASSERT_UI_THREAD();
    app_indicator_set_title(indicator_, text.c_str());
    // The icon name stays kIconName; only its description follows the text.
    app_indicator_set_icon_full(indicator_, kIconName, text.c_str());
}

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The watcher answered, but knows no such property: an older one.
bool without_the_property(const GError* error) {
    // Other errors, such as a timeout or an absent watcher, leave `registered` false.
    for (const auto code : {G_DBUS_ERROR_UNKNOWN_PROPERTY, G_DBUS_ERROR_INVALID_ARGS,
                            G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_METHOD})
        if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
    return false;
}

}  // namespace

// The watch, with the news_ count at the moment the question was asked.
struct TrayHostWatch::Question {
    TrayHostWatch* watch;
    unsigned news;
};

TrayHostWatch::TrayHostWatch(GDBusConnection* bus, std::function<void()> on_gone)
    : bus_(GObjectPtr<GDBusConnection>::share(bus)),
      cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      on_gone_(std::move(on_gone)) {
    // Without a bus nothing is subscribed, present_ stays false and on_gone_ never runs.
    if (!bus) return;
    signals_ =
        g_dbus_connection_signal_subscribe(bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    watch_ = g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<TrayHostWatch*>(self)->ask();
        },
        [](GDBusConnection*, const char*, gpointer self) {
            auto* watch = static_cast<TrayHostWatch*>(self);
            // Bumping news_ drops any answer still coming from the watcher that left.
            ++watch->news_;
            watch->set_present(false);
        },
        this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    // Cancelling first makes pending answers return at the cancellation check, before they touch
    // this watch.
    g_cancellable_cancel(cancel_.get());
    if (signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), signals_);
    if (watch_) g_bus_unwatch_name(watch_);
}

void TrayHostWatch::ask() {
    // The watcher is never started by asking; each ask bumps news_, so only the newest question
    // counts.
    g_dbus_connection_call(bus_.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                           cancel_.get(), on_answer, new Question{this, ++news_});
}

void TrayHostWatch::on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    // Owned here, so the Question is freed on every return path.
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
    GErrorPtr error(failure);
    // Tested before question->watch is read, since a cancelled answer may come after the watch is
    // gone.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // watch gone
    TrayHostWatch* watch = question->watch;
    // If news_ was 3 when asked and a host registered since (4), this answer is stale.
    if (question->news != watch->news_) return;
    // A watcher that cannot say counts as having a host, as the older ones always did.
    bool registered = !reply && without_the_property(error.get());
    if (reply) {
        GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
        GVariantPtr inner(g_variant_get_variant(value.get()));
        // A value that is not a boolean counts as a host.
        registered = !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) ||
                     g_variant_get_boolean(inner.get());
    }
    watch->set_present(registered);
}

// A host that leaves may leave others behind: the watcher is asked again.
void TrayHostWatch::on_signal(GDBusConnection*, const char*, const char*, const char*,
                              const char* name, GVariant*, gpointer self) {
    auto* watch = static_cast<TrayHostWatch*>(self);
    // A registration settles the answer without a call, and drops answers asked before it.
    if (g_strcmp0(name, "StatusNotifierHostRegistered") == 0) {
        ++watch->news_;
        watch->set_present(true);
    } else if (g_strcmp0(name, "StatusNotifierHostUnregistered") == 0) {
        watch->ask();
    }
}

void TrayHostWatch::set_present(bool present) {
    // on_gone_ runs only when presence turns from true to false; a repeated false runs nothing.
    if (std::exchange(present_, present) && !present && on_gone_) on_gone_();
}

}  // namespace omvara
