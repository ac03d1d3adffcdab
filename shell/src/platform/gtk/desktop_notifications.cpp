/*
 * Sends notifications to the freedesktop notification service on the session bus and reports
 * clicks on them. send may be called from any thread; it hands the notification to the default
 * main context. There, State connects on first use, subscribes to the service's signals and makes
 * an asynchronous Notify call. The id in the reply goes into `shown`, and signals for ids outside
 * it are ignored. Activation tokens are kept per id, and a default-action click passes its token
 * to on_click. Callbacks hold only weak pointers to State, so any that arrive after the owner is
 * gone do nothing.
 */
#include "platform/gtk/desktop_notifications.hpp"

#include <gio/gio.h>

#include <map>
#include <set>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The freedesktop key for clicking the notification itself; Notify sends it paired with its label.
constexpr const char* kDefaultAction = "default";

using WeakState = std::weak_ptr<DesktopNotifications::State>;

}  // namespace

// Touched on the user-interface thread only.
struct DesktopNotifications::State : std::enable_shared_from_this<State> {
    NotificationSender sender;
    std::function<void(const std::string&)> on_click;
    GObjectPtr<GDBusConnection> bus;
    std::set<guint32> shown;                // ours, until the server closes them
    std::map<guint32, std::string> tokens;  // given just before the click they belong to
    unsigned subscription = 0;

    bool connect();
    void show(const Notification& notification);
    void on_signal(const char* name, GVariant* parameters);
};

// On the first notification: a desktop that is never told anything is never asked for its bus.
bool DesktopNotifications::State::connect() {
    if (bus) return true;
    // A synchronous lookup. On failure bus stays empty, show drops the notification, and the next
    // show tries again.
    bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    subscription = g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* name,
           GVariant* parameters, gpointer data) {
            if (const auto state = static_cast<WeakState*>(data)->lock())
                state->on_signal(name, parameters);
        },
        new WeakState(weak_from_this()),
        [](gpointer data) { delete static_cast<WeakState*>(data); });
    return true;
}

void DesktopNotifications::State::show(const Notification& notification) {
    if (!connect()) return;
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", ("Open " + sender.app_name).c_str());
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(sender.desktop_entry.c_str()));
    const RgbaPixels& icon = sender.icon;
    g_variant_builder_add(
        &hints, "{sv}", "image-data",
        g_variant_new(
            "(iiibii@ay)", icon.width, icon.height, icon.width * 4, TRUE, 8, 4,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(), 1)));
    // The installed icon by name, for servers that show the app's icon apart from the image.
    g_dbus_connection_call(
        bus.get(), kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", sender.app_name.c_str(), 0u, sender.desktop_entry.c_str(),
                      notification.title.c_str(), notification.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The answer names the notification; the state may be gone by then.
            std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            const auto state = weak->lock();
            // A failed call, or a state that is gone, leaves the id untracked, so later clicks on
            // that notification are ignored.
            if (!state || !reply) return;
            guint32 id = 0;
            g_variant_get(reply.get(), "(u)", &id);
            state->shown.insert(id);
        },
        new WeakState(weak_from_this()));
}

void DesktopNotifications::State::on_signal(const char* name, GVariant* parameters) {
    const std::string signal = name;
    guint32 id = 0;
    if (signal == "NotificationClosed" &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(parameters, "(uu)", &id, nullptr);
        shown.erase(id);
        tokens.erase(id);
        return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    const char* text = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &text);
    // Signals for notifications this state did not send, or whose Notify reply has not arrived
    // yet, are dropped.
    if (!shown.contains(id)) return;
    if (signal == "ActivationToken") {
        tokens[id] = text;
    } else if (signal == "ActionInvoked" && std::string(text) == kDefaultAction) {
        // extract removes the token so that it is passed once; a click with no ActivationToken
        // before it gives on_click an empty string.
        const auto token = tokens.extract(id);
        on_click(token ? token.mapped() : std::string());
    }
}

DesktopNotifications::DesktopNotifications(NotificationSender sender,
                                           std::function<void(const std::string&)> on_click)
    : state_(std::make_shared<State>()) {
    state_->sender = std::move(sender);
    state_->on_click = std::move(on_click);
}

DesktopNotifications::~DesktopNotifications() {
    // Removing the subscription lets GDBus free its weak pointer; pending replies and queued jobs
    // find the state expired once state_ is released.
    if (state_->subscription)
        g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

void DesktopNotifications::send(const Notification& notification) {
    struct Job {
        WeakState state;
        Notification notification;
    };
    // The bus's answers and signals arrive on the loop's thread: so is the call made there.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* job = static_cast<Job*>(data);
            // If the owner was destroyed before the loop ran this job, the notification is
            // dropped.
            if (const auto state = job->state.lock()) state->show(job->notification);
            return G_SOURCE_REMOVE;
        },
        new Job{state_, notification}, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace omvara
