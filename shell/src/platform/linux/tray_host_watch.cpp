/*
 * Tracks whether a tray host is registered. It reads the watcher's IsStatusNotifierHostRegistered
 * property whenever a watcher appears or a host leaves. A HostRegistered signal or the watcher
 * vanishing counts as an answer without a question. Each deciding event bumps news_, and each
 * async question carries the count it was sent with, so an answer overtaken by a later event is
 * dropped.
 */
#include "platform/linux/tray_host_watch.hpp"

#include <memory>
#include <utility>

namespace omvara {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The watcher answered, but knows no such property: an older one.
bool without_the_property(const GError* error) {
    // Any of these codes means the watcher lacks the property. Other errors, such as no owner or a
    // timeout, mean no host.
    for (const auto code : {G_DBUS_ERROR_UNKNOWN_PROPERTY, G_DBUS_ERROR_INVALID_ARGS,
                            G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_METHOD})
        if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
    return false;
}

// A watcher that cannot say counts as having a host, as the older ones always did.
bool host_registered(GVariant* reply, const GError* error) {
    if (!reply) return without_the_property(error);
    GVariantPtr value(g_variant_get_child_value(reply, 0));
    // The reply is (v). A boxed value that is not a boolean is also read as a host being present.
    GVariantPtr inner(g_variant_get_variant(value.get()));
    return !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) ||
           g_variant_get_boolean(inner.get());
}

GVariant* host_question() {
    return g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered");
}

}  // namespace

struct TrayHostWatch::Question {
    TrayHostWatch* watch;
    unsigned news;
};

TrayHostWatch::TrayHostWatch(GDBusConnection* bus, std::function<void()> on_gone)
    : bus_(GObjectPtr<GDBusConnection>::share(bus)),
      cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      on_gone_(std::move(on_gone)) {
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
            // Bumping news_ makes any question still in flight stale, so its late answer cannot
            // bring the host back.
            ++watch->news_;
            watch->set_present(false);
        },
        this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    // Cancelling first makes pending on_answer calls return before they touch this object.
    g_cancellable_cancel(cancel_.get());
    if (signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), signals_);
    if (watch_) g_bus_unwatch_name(watch_);
}

void TrayHostWatch::ask() {
    // Each question is allocated here and freed by on_answer, even when cancelled. ++news_ both
    // stamps the new question and makes earlier ones stale.
    g_dbus_connection_call(bus_.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get", host_question(), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_.get(), on_answer,
                           new Question{this, ++news_});
}

void TrayHostWatch::await_first_answer(int bound_ms) {
    // answered_ is set by every set_present, so once a signal or an async answer has decided, this
    // returns without blocking.
    if (!bus_ || answered_) return;
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        host_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, bound_ms,
        cancel_.get(), &failure));
    GErrorPtr error(failure);
    // No watcher at all answers at once that the name has no owner.
    set_present(host_registered(reply.get(), error.get()));
}

void TrayHostWatch::on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
    GErrorPtr error(failure);
    // Checked before question->watch is read, because that object may already be destroyed.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // watch gone
    TrayHostWatch* watch = question->watch;
    // For example, a question sent with news 3 is stale once a vanished watcher has raised news_
    // to 4.
    if (question->news != watch->news_) return;
    watch->set_present(host_registered(reply.get(), error.get()));
}

// A host that leaves may leave others behind: the watcher is asked again.
void TrayHostWatch::on_signal(GDBusConnection*, const char*, const char*, const char*,
                              const char* name, GVariant*, gpointer self) {
    auto* watch = static_cast<TrayHostWatch*>(self);
    if (g_strcmp0(name, "StatusNotifierHostRegistered") == 0) {
        ++watch->news_;
        watch->set_present(true);
    } else if (g_strcmp0(name, "StatusNotifierHostUnregistered") == 0) {
        watch->ask();
    }
}

void TrayHostWatch::set_present(bool present) {
    answered_ = true;
    // exchange returns the old value, so on_gone runs only when the state goes from true to false.
    // A repeated false, or the first false after start, does nothing.
    if (std::exchange(present_, present) && !present && on_gone_) on_gone_();
}

}  // namespace omvara
