#pragma once
// A system-wide shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// where a Wayland desktop offers it: the desktop owns the key and may let the member change it.
// It counts as bound only when the portal's answer lists it.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "base/window_shell.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

class PortalHotkey {
  public:
    PortalHotkey() = default;
    PortalHotkey(const PortalHotkey&) = delete;
    PortalHotkey& operator=(const PortalHotkey&) = delete;
    ~PortalHotkey();

    struct Handlers {
        std::function<void(KeyState)> on_key;
        // The activation token a press brings, before its `on_key`; the window may take the focus
        // with it.
        std::function<void(const std::string& token)> on_activation_token;
        // Once: NotGranted if there is no portal or it refuses; NotAssigned if its answer leaves
        // the shortcut out, after which a key the member assigns later still reaches `on_key`.
        std::function<void(HotkeyShortfall)> on_failure;
    };
    // Registers `app_id` where the portal asks host apps for one, then asks for the shortcut on
    // `bus`; the answers arrive on the main loop.
    void bind(GDBusConnection* bus, const std::string& app_id, const Shortcut& shortcut,
              Handlers handlers);

  private:
    // Calls `method` of the portal with a request whose answer goes to `on_response`.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 void (*on_response)(PortalHotkey&, GVariant* results));
    void create_session();
    void fail(HotkeyShortfall why = HotkeyShortfall::NotGranted);
    void listen_for_presses();
    static void on_session(PortalHotkey& self, GVariant* results);
    static void on_bound(PortalHotkey& self, GVariant* results);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> calls_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    std::string trigger_;
    std::string session_;
    Handlers handlers_;
    unsigned response_subscription_ = 0;
    unsigned activation_subscriptions_[2] = {0, 0};
};

}  // namespace omvara
