/*
 * Makes one blocking call on the session bus, returning the reply or, on a remote error, its D-Bus
 * error name.
 */
#include "platform/gtk/session_bus_call.hpp"

namespace omvara {

BusReply call_session_bus(const char* service, const char* path, const char* interface,
                          const char* method, GVariant* args, const GVariantType* reply_type) {
    constexpr int kTimeoutMs = 5000;
    GError* failure = nullptr;
    // The process's shared connection: what is held through it lasts while the app runs.
    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
    GErrorPtr bus_error(failure);
    if (!bus) {
        // Sinking and then unreffing frees a floating `args` that the call would otherwise have
        // consumed, so the caller's sunk contract holds on this path too.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return {};
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), service, path, interface, method, args, reply_type,
                                    G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &failure);
    GErrorPtr error(failure);
    BusReply answer{GVariantPtr(reply), {}};
    // Only remote errors carry a D-Bus name; a local failure such as the timeout leaves error_name
    // empty.
    if (error && g_dbus_error_is_remote_error(error.get())) {
        GCharPtr name(g_dbus_error_get_remote_error(error.get()));
        answer.error_name = name.get();
    }
    return answer;
}

}  // namespace omvara
