// The tray host as the app follows it, against the stand-in watcher (tests/desktop/standins.py)
// on a private session bus: present while a host is registered with the watcher, not while the
// watcher alone is on the bus.
#include "platform/linux/tray_host_watch.hpp"

#include <gtest/gtest.h>

#include "private_desktop.hpp"

namespace omvara::testing {
namespace {

// A tray host of a desktop: its own connection and name, registered with the watcher; it
// leaves the bus with the object.
class Host {
  public:
    Host(const PrivateDesktop& desktop, const std::string& name) {
        bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            desktop.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
             g_variant_new("(su)", name.c_str(), 0u));
        call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
             "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
             g_variant_new("(s)", name.c_str()));
    }
    ~Host() { g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr); }

  private:
    void call(const char* service, const char* path, const char* interface, const char* method,
              GVariant* args) {
        GError* failure = nullptr;
        GVariantPtr reply(g_dbus_connection_call_sync(bus_.get(), service, path, interface, method,
                                                      args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                      nullptr, &failure));
        GErrorPtr error(failure);
        if (!reply) throw std::runtime_error(error->message);
    }

    GObjectPtr<GDBusConnection> bus_;
};

// Waits until the watcher has answered every call sent on `bus` before this one, then runs what
// those answers queued on the loop.
void settle(GDBusConnection* bus) {
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure));
    GErrorPtr error(failure);
    ASSERT_TRUE(reply) << (error ? error->message : "no answer");
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(TrayHostWatch, AWatcherWithItsOwnHostCountsFromTheStart) {
    PrivateDesktop desktop({"--services", "watcher"});
    TrayHostWatch watch(desktop.bus(), [] {});
    EXPECT_TRUE(iterate_until([&] { return watch.present(); }));
}

TEST(TrayHostWatch, FollowsTheHostsRegisteredWithTheWatcher) {
    PrivateDesktop desktop({"--services", "watcher", "--no-host"});
    int gone = 0;
    TrayHostWatch watch(desktop.bus(), [&] { ++gone; });
    ASSERT_TRUE(iterate_until([&] { return !desktop.events("watcher-get").empty(); }));
    settle(desktop.bus());
    EXPECT_FALSE(watch.present()) << "a watcher alone shows no icon";
    auto first = std::make_unique<Host>(desktop, "org.kde.StatusNotifierHost-1");
    ASSERT_TRUE(iterate_until([&] { return watch.present(); }));

    // One host of two leaving leaves the icon shown. GDBus calls this subscription after the
    // watch's, which has then asked the watcher again.
    auto second = std::make_unique<Host>(desktop, "org.kde.StatusNotifierHost-2");
    int unregistered = 0;
    const unsigned subscription = g_dbus_connection_signal_subscribe(
        desktop.bus(), "org.kde.StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        "StatusNotifierHostUnregistered", "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer count) { ++*static_cast<int*>(count); },
        &unregistered, nullptr);
    first.reset();
    ASSERT_TRUE(iterate_until([&] { return unregistered == 1; }));
    g_dbus_connection_signal_unsubscribe(desktop.bus(), subscription);
    settle(desktop.bus());
    EXPECT_TRUE(watch.present());
    EXPECT_EQ(gone, 0);

    second.reset();
    ASSERT_TRUE(iterate_until([&] { return !watch.present(); }));
    EXPECT_EQ(gone, 1);

    // A watcher alone, as the start of a desktop whose host comes later.
    TrayHostWatch later(desktop.bus(), [] {});
    Host third(desktop, "org.kde.StatusNotifierHost-3");
    EXPECT_TRUE(iterate_until([&] { return later.present() && watch.present(); }));
}

}  // namespace
}  // namespace omvara::testing
