/*
 * Presents a tray icon on the session bus as a StatusNotifierItem. Property reads are answered
 * from fields set at construction plus the tooltip, method calls go to TrayActions, and a DbusMenu
 * serves the menu at its own path. The constructor owns a unique name and watches for the watcher.
 * Each callback sets its flag, and registration is sent only when both flags are set, so it
 * repeats whenever either one comes back.
 */
#include "platform/linux/status_notifier_item.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <stdexcept>

#include "platform/linux/png_pixels.hpp"

namespace omvara {

namespace {

constexpr const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="IconAccessibleDesc" type="s" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)xml";

constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// What hosts draw the icon at: panels of 22 to 32 px, and twice that on scaled screens.
constexpr int kIconSizes[] = {22, 32, 48, 64};

// The icon in every size, as hosts take it: ARGB32 in network byte order.
GVariant* icon_pixmaps(const TrayEntry& entry) {
    // nearest decodes every rendition, so order only matters among renditions of equal size, where
    // the first one wins.
    std::vector<PngImage> renditions = {entry.icon};
    renditions.insert(renditions.end(), entry.other_sizes.begin(), entry.other_sizes.end());
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (const int size : kIconSizes) {
        RgbaPixels pixels = square_pixels(renditions, size);
        for (auto pixel = pixels.rgba.begin(); pixel != pixels.rgba.end(); pixel += 4)
            std::rotate(pixel, pixel + 3, pixel + 4);  // RGBA to ARGB
        g_variant_builder_add(&pixmaps, "(ii@ay)", pixels.width, pixels.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.rgba.data(),
                                                        pixels.rgba.size(), 1));
    }
    // The builder's result is floating. Sinking it gives the one strong reference that pixmaps_
    // owns, and property hands out extra references to it.
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Unique within the process, as hosts expect of an item's name.
std::string item_service() {
    // The counter gives every item in the process its own name. For example, process 4242 gets
    // ...-4242-1 and then ...-4242-2.
    static std::atomic<unsigned> items{0};
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
}

}  // namespace

// Declaration order builds id_, tooltip_, pixmaps_ and menu_ before object_, so the first property
// read after export finds them set. The handlers capture this.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, const TrayEntry& entry,
                                       const std::string& app_id, TrayActions actions)
    : id_(app_id + "." + entry.id),
      tooltip_(entry.tooltip),
      pixmaps_(icon_pixmaps(entry)),
      actions_(std::move(actions)),
      service_(item_service()),
      menu_(bus, kMenuPath),
      object_(
          bus, kPath, kXml,
          {.call = [this](const std::string& method, GVariant* args,
                          GDBusMethodInvocation* invocation) { call(method, args, invocation); },
           .property = [this](const std::string& name) { return property(name); }}),
      cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    // With DO_NOT_QUEUE, a name that is already taken runs the lost callback, and the item stays
    // unregistered instead of waiting in line.
    name_ = g_bus_own_name_on_connection(
        bus, service_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            item->named_ = true;
            // Registers now if the watcher is already known; otherwise the watcher's appearance
            // does it.
            item->register_item();
        },
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<StatusNotifierItem*>(self)->named_ = false;
        },
        this, nullptr);
    watch_ = g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            // Every appearance of a watcher, including a restarted one, starts a new registration
            // while the name is held.
            item->watched_ = true;
            item->register_item();
        },
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<StatusNotifierItem*>(self)->watched_ = false;
        },
        this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Cancelling first makes any pending registration reply end with G_IO_ERROR_CANCELLED, and the
    // reply callback stays silent about that error.
    g_cancellable_cancel(cancel_.get());
    g_bus_unwatch_name(watch_);
    g_bus_unown_name(name_);
}

void StatusNotifierItem::register_item() {
    // The watcher is given service_, so the name must be ours and a watcher must be present.
    if (!named_ || !watched_) return;
    // NO_AUTO_START keeps the call from starting a watcher. The call waits at most 5000 ms, and
    // its reply carries nothing that is used.
    g_dbus_connection_call(
        object_.bus(), kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
        cancel_.get(),
        [](GObject* bus, GAsyncResult* result, gpointer) {
            GError* failure = nullptr;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
            GErrorPtr error(failure);
            // A watcher that leaves before it answers comes back, and is asked again then.
            if (!reply && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                std::cerr << "omvara: the tray did not take the icon: " << error->message
                          << std::endl;
        },
        nullptr);
}

void StatusNotifierItem::set_menu(std::shared_ptr<Menu> menu) {
    // Only a MenuModel can be served by DbusMenu, so menus from other backends are refused.
    auto model = std::dynamic_pointer_cast<MenuModel>(menu);
    if (!model) throw std::invalid_argument("a menu made by another shell");
    menu_.show(std::move(model));
}

// Hosts show the title where they show no tooltip; screen readers read the icon's description.
void StatusNotifierItem::set_tooltip(const std::string& text) {
    if (text == tooltip_) return;
    tooltip_ = text;
    // Title, ToolTip and IconAccessibleDesc all read tooltip_, so hosts are told about each. The
    // signals carry no arguments.
    for (const char* signal : {"NewTitle", "NewToolTip", "NewIcon"}) object_.emit(signal, nullptr);
}

GVariant* StatusNotifierItem::property(const std::string& name) const {
    // Each branch returns a new floating value or a fresh reference, as DbusObject's property
    // handler needs. An unknown name gives null, which becomes an unknown-property error.
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id_.c_str());
    if (name == "Title" || name == "IconAccessibleDesc")
        return g_variant_new_string(tooltip_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // An extra reference: the caller takes this one, and pixmaps_ keeps its own.
    if (name == "IconPixmap") return g_variant_ref(pixmaps_.get());
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip_.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_.path().c_str());
    return nullptr;
}

void StatusNotifierItem::call(const std::string& method, GVariant* args,
                              GDBusMethodInvocation* invocation) {
    // Answered first: what follows may take a while, or end the app.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (method == "Activate" && actions_.on_activate) {
        actions_.on_activate();
    } else if (method == "ProvideXdgActivationToken" && actions_.on_activation_token) {
        const char* token = nullptr;
        // The &s format borrows the string from args without copying it, so token lives only as
        // long as args does.
        g_variant_get(args, "(&s)", &token);
        if (*token) actions_.on_activation_token(token);
    }
    // ContextMenu, SecondaryActivate and Scroll: the host shows the menu itself.
}

}  // namespace omvara
