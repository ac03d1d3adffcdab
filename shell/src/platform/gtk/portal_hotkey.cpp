/*
 * Binds one global shortcut through the desktop portal as a chain of asynchronous D-Bus steps on
 * the main loop: bind registers the app, create_session opens a portal session, on_session asks
 * for the shortcut, and on_bound starts listening for its presses. Each portal request answers
 * with a Response signal on a path built from the bus name and a token, and request subscribes to
 * that path before it calls. Every pending call shares the cancellable calls_, so the destructor
 * can call them all off, and fail reports a shortfall to the handlers at most once.
 */
#include "platform/gtk/portal_hotkey.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace omvara {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";
// The id under which the shortcut is bound, looked for in the bind answer and matched against
// every press signal.
constexpr const char* kShortcutId = "sadhna-hotkey";

// Whether the answer of BindShortcuts lists the shortcut: a portal may answer success and bind
// nothing.
bool lists_shortcut(GVariant* results) {
    GVariantPtr shortcuts(
        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!shortcuts) return false;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    const char* id = nullptr;
    // The options of each entry are skipped; only the id is compared.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr))
        if (std::string_view(id) == kShortcutId) return true;
    return false;
}

// The portal's trigger syntax, as its XDG shortcuts format writes it: "CTRL+SHIFT+s".
std::string trigger_of(const Shortcut& shortcut) {
    std::string trigger;
    // Primary and control both map to CTRL, so both set still give one "CTRL+"; for example
    // primary and shift with key "S" give "CTRL+SHIFT+s".
    if (shortcut.primary || shortcut.control) trigger += "CTRL+";
    if (shortcut.alt) trigger += "ALT+";
    if (shortcut.shift) trigger += "SHIFT+";
    if (shortcut.super) trigger += "LOGO+";
    std::string key = shortcut.key;
    // Only a one-character key is lowered; a named key such as "F5" passes unchanged.
    if (key.size() == 1) key[0] = static_cast<char>(std::tolower(key[0]));
    return trigger + key;
}

// Where the portal answers a request: a path made of our bus name and the request's token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // A unique name such as ":1.42" becomes "1_42", so with the token "omvara_create_4242" the
    // path ends in "/request/1_42/omvara_create_4242".
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ":"
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The answer to a call of the portal: its reply, nothing when it failed, or `cancelled` when the
// hotkey went before it came and must not be touched.
struct Answer {
    GVariantPtr reply;
    bool cancelled;
};

// The GErrorPtr frees the error whichever way the call ended, and the reply is empty whenever the
// call failed.
Answer answer_of(GObject* bus, GAsyncResult* result) {
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
    GErrorPtr error(failure);
    return {std::move(reply),
            g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) == TRUE};
}

// The same `what` always gives the same token within one process, so create_session can build the
// handle token and the subscribed path from separate calls and they still agree.
std::string token(const char* what) {
    return std::string("omvara_") + what + "_" + std::to_string(getpid());
}

}  // namespace

// The object goes before the loop runs again, so whatever is on the way to it is called off.
PortalHotkey::~PortalHotkey() {
    // Cancelling first makes every pending callback see `cancelled` and leave `this` alone.
    g_cancellable_cancel(calls_.get());
    if (!bus_) return;
    // Unsubscribing the response subscription also runs its destroy notify, which deletes its
    // Pending; an id of zero was never subscribed.
    for (unsigned id :
         {response_subscription_, activation_subscriptions_[0], activation_subscriptions_[1]})
        if (id) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
}

void PortalHotkey::bind(GDBusConnection* bus, const std::string& app_id, const Shortcut& shortcut,
                        Handlers handlers) {
    handlers_ = std::move(handlers);
    trigger_ = trigger_of(shortcut);
    bus_ = GObjectPtr<GDBusConnection>::share(bus);
    // Without a connection nothing can be asked, so the failure is reported at once as NotGranted.
    if (!bus_) return fail();
    // Newer portals refuse a host app that has not named itself; older ones lack the call, and
    // either answer leads on to the session.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_call(
        bus_.get(), kPortal, kPortalPath, kRegistry, "Register",
        g_variant_new("(sa{sv})", app_id.c_str(), &options), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        calls_.get(),
        [](GObject* bus, GAsyncResult* result, gpointer self) {
            // Success and failure of Register both lead on; only a cancelled call stops, because
            // the object may be gone.
            if (answer_of(bus, result).cancelled) return;
            static_cast<PortalHotkey*>(self)->create_session();
        },
        this);
}

void PortalHotkey::create_session() {
    const std::string handle = token("session");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(token("create").c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(handle.c_str()));
    // handle_token sets the request path, so the token given to request must be the same as the
    // one in the options.
    request("CreateSession", g_variant_new("(a{sv})", &options), token("create"), on_session);
}

void PortalHotkey::request(const char* method, GVariant* parameters, const std::string& token,
                           void (*on_response)(PortalHotkey&, GVariant*)) {
    // Heap state for the Response callback, freed by the subscription's destroy notify when it is
    // unsubscribed.
    struct Pending {
        PortalHotkey* self;
        void (*on_response)(PortalHotkey&, GVariant*);
    };
    // Only one request is awaited at a time; a new request drops the subscription of the previous
    // one.
    if (response_subscription_)
        g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
    // Subscribed before the call, so that a quick answer is not missed.
    response_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, "org.freedesktop.portal.Request", "Response",
        request_path(bus_.get(), token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            // Starts as a nonzero value so that a signal whose parameters do not fill it counts as
            // refused.
            guint32 response = 2;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &response, &results);
            GVariantPtr owned(results);
            // Any nonzero response is a refusal and reports NotGranted; `owned` frees the results
            // on either path, after on_response has used them.
            if (response != 0) return pending->self->fail();
            pending->on_response(*pending->self, results);
        },
        new Pending{this, on_response}, [](gpointer data) { delete static_cast<Pending*>(data); });
    g_dbus_connection_call(
        bus_.get(), kPortal, kPortalPath, kShortcuts, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, calls_.get(),
        [](GObject* bus, GAsyncResult* result, gpointer self) {
            const auto answer = answer_of(bus, result);
            // The call's reply carries only the request handle, so success here does nothing; the
            // answer itself comes through the Response signal.
            if (!answer.cancelled && !answer.reply) static_cast<PortalHotkey*>(self)->fail();
        },
        this);
}

void PortalHotkey::on_session(PortalHotkey& self, GVariant* results) {
    const char* session = nullptr;
    // The session handle is kept so that press signals can be matched to this session.
    if (!g_variant_lookup(results, "session_handle", "&s", &session)) return self.fail();
    self.session_ = session;
    GVariantBuilder shortcut, shortcuts, options;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description",
                          g_variant_new_string("Bring the Sadhna Chamber forward, or put it away"));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(self.trigger_.c_str()));
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // Exactly one shortcut is asked for, with the trigger derived in bind as its preference.
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(token("bind").c_str()));
    // The empty string is the parent window argument of BindShortcuts.
    self.request(
        "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", self.session_.c_str(), &shortcuts, "", &options),
        token("bind"), on_bound);
}

// A portal may bind nothing and leave the key to the member (KDE asks them in its settings):
// the presses are listened for either way.
void PortalHotkey::on_bound(PortalHotkey& self, GVariant* results) {
    // Listening starts before the shortfall is reported, so presses of a key the member assigns
    // later still reach on_key.
    self.listen_for_presses();
    if (!lists_shortcut(results)) self.fail(HotkeyShortfall::NotAssigned);
}

void PortalHotkey::listen_for_presses() {
    const char* signals[] = {"Activated", "Deactivated"};
    for (size_t i = 0; i < 2; ++i) {
        // The unary plus turns the capture-less lambda into the plain function pointer the
        // subscription needs; both signals share it, and `name` tells them apart.
        auto on_signal = +[](GDBusConnection*, const char*, const char*, const char*,
                             const char* name, GVariant* parameters, gpointer data) {
            auto* self = static_cast<PortalHotkey*>(data);
            const char* session = nullptr;
            const char* id = nullptr;
            GVariant* options = nullptr;
            g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, &options);
            GVariantPtr owned(options);
            // Signals of other sessions or other shortcuts on the same portal path are ignored;
            // the timestamp in the parameters is skipped.
            if (self->session_ != session || std::string_view(id) != kShortcutId) return;
            const bool pressed = std::string_view(name) == "Activated";
            const char* token = nullptr;
            // The token is handed over before on_key, so that the press can use it to take the
            // focus.
            if (pressed && g_variant_lookup(options, "activation_token", "&s", &token) &&
                self->handlers_.on_activation_token)
                self->handlers_.on_activation_token(token);
            self->handlers_.on_key(pressed ? KeyState::Pressed : KeyState::Released);
        };
        activation_subscriptions_[i] = g_dbus_connection_signal_subscribe(
            bus_.get(), kPortal, kShortcuts, signals[i], kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
}

void PortalHotkey::fail(HotkeyShortfall why) {
    // Clearing on_failure as it is taken makes any later call a no-op, so after NotAssigned a
    // refusal is no longer reported.
    if (auto failed = std::exchange(handlers_.on_failure, nullptr)) failed(why);
}

}  // namespace omvara
