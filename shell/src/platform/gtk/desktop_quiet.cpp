/*
 * Chooses a desktop-specific way to silence notifications. GNOME gets a GSettings boolean and XFCE
 * an xfconf property over the session bus, each wrapped in QuietBySetting with a name and a value.
 * KDE gets an inhibitor that holds one cookie per quiet call. The setting classes only read and
 * write a boolean. Unknown desktops, and GNOME without the schema key, get nothing.
 */
#include "platform/gtk/desktop_quiet.hpp"

#include <gio/gio.h>

#include <vector>

#include "platform/gtk/session_bus_call.hpp"

namespace omvara {

namespace {

constexpr const char* kGnomeNotifications = "org.gnome.desktop.notifications";
constexpr const char* kShowBanners = "show-banners";

// A boolean of GSettings, made on first use so that it lives on the Shield's thread.
class GSettingsBoolean final : public BoolSetting {
  public:
    // The pointers are stored as given, so the schema and key must outlive the object; here they
    // are string literals.
    GSettingsBoolean(const char* schema, const char* key) : schema_(schema), key_(key) {}
    // A GSettings read has no failure result, so this read always yields a value.
    std::optional<bool> read() override { return g_settings_get_boolean(settings(), key_) != 0; }
    bool write(bool value) override {
        const bool written = g_settings_set_boolean(settings(), key_, value);
        g_settings_sync();  // the write reaches the desktop before the Shield goes on
        return written;
    }

  private:
    GSettings* settings() {
        if (!settings_) settings_ = GObjectPtr<GSettings>::adopt(g_settings_new(schema_));
        return settings_.get();
    }
    const char* schema_;
    const char* key_;
    GObjectPtr<GSettings> settings_;
};

bool schema_has_key(const char* schema_id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr;
    // The lookup is recursive, so a schema from any parent source counts; a missing source or
    // schema counts as no key.
    if (!schema) return false;
    const bool has = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return has;
}

constexpr const char* kXfconf = "org.xfce.Xfconf";
constexpr const char* kXfconfPath = "/org/xfce/Xfconf";
constexpr const char* kNotifydChannel = "xfce4-notifyd";
constexpr const char* kDoNotDisturb = "/do-not-disturb";

// A boolean property of xfconf, through its daemon on the session bus.
class XfconfBoolean final : public BoolSetting {
  public:
    std::optional<bool> read() override {
        auto reply = call_session_bus(kXfconf, kXfconfPath, kXfconf, "GetProperty",
                                      g_variant_new("(ss)", kNotifydChannel, kDoNotDisturb),
                                      G_VARIANT_TYPE("(v)"));
        // Never set means the daemon's default: off.
        if (!reply.value)
            return reply.error_name == "org.xfce.Xfconf.Error.PropertyNotFound" ||
                           reply.error_name == "org.xfce.Xfconf.Error.ChannelNotFound"
                       ? std::optional(false)
                       : std::nullopt;
        // The reply is a tuple that holds a variant, so it is unwrapped twice to reach the stored
        // value; a value that is not a boolean gives no answer.
        GVariantPtr value(g_variant_get_child_value(reply.value.get(), 0));
        GVariantPtr inner(g_variant_get_variant(value.get()));
        if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
        return g_variant_get_boolean(inner.get()) != 0;
    }
    bool write(bool value) override {
        // Success means only that the daemon replied; the reply's contents are not looked at.
        return call_session_bus(kXfconf, kXfconfPath, kXfconf, "SetProperty",
                                g_variant_new("(ssv)", kNotifydChannel, kDoNotDisturb,
                                              g_variant_new_boolean(value)),
                                nullptr)
                   .value != nullptr;
    }
};

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// Plasma's notification inhibition: one per raise, each given back at the lower; the server
// ends them by itself when the app's bus connection closes.
class NotificationInhibitor final : public DoNotDisturb {
  public:
    explicit NotificationInhibitor(std::string app_id) : app_id_(std::move(app_id)) {}
    bool quiet() override {
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
        auto reply = call_session_bus(
            kNotifications, kNotificationsPath, kNotifications, "Inhibit",
            g_variant_new("(ssa{sv})", app_id_.c_str(), "A sitting is under way", &hints),
            G_VARIANT_TYPE("(u)"));
        // A refused or failed Inhibit adds no cookie and reports failure.
        if (!reply.value) return false;
        guint32 cookie = 0;
        g_variant_get(reply.value.get(), "(u)", &cookie);
        cookies_.push_back(cookie);
        return true;
    }
    bool restore() override {
        // Each cookie whose UnInhibit succeeds is dropped, and the ones that fail stay for a later
        // restore to retry. The result is true only once all are released: two cookies with one
        // failure leave one cookie and return false.
        std::erase_if(cookies_, [](guint32 cookie) {
            return call_session_bus(kNotifications, kNotificationsPath, kNotifications, "UnInhibit",
                                    g_variant_new("(u)", cookie), nullptr)
                       .value != nullptr;
        });
        return cookies_.empty();
    }

  private:
    std::string app_id_;
    std::vector<guint32> cookies_;
};

}  // namespace

std::unique_ptr<DoNotDisturb> desktop_do_not_disturb(Desktop desktop, const std::string& app_id) {
    switch (desktop) {
        case Desktop::Gnome:
            // g_settings_new ends the process for a schema that is not installed, so the key is
            // checked before any GSettingsBoolean is made.
            if (!schema_has_key(kGnomeNotifications, kShowBanners)) return nullptr;
            return std::make_unique<QuietBySetting>(
                "gnome-banners",
                std::make_unique<GSettingsBoolean>(kGnomeNotifications, kShowBanners), false);
        case Desktop::Kde:
            return std::make_unique<NotificationInhibitor>(app_id);
        case Desktop::Xfce:
            return std::make_unique<QuietBySetting>("xfce-dnd", std::make_unique<XfconfBoolean>(),
                                                    true);
        case Desktop::Unknown:
            break;
    }
    // Desktop::Unknown ends here with no switch.
    return nullptr;
}

}  // namespace omvara
