#pragma once
// A system-wide shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// where a Wayland desktop offers it: the desktop owns the key and may let the member change it.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "gobject_ptr.hpp"
#include "window_shell.hpp"

namespace omvara {

class PortalHotkey {
  public:
    PortalHotkey() = default;
    PortalHotkey(const PortalHotkey&) = delete;
    PortalHotkey& operator=(const PortalHotkey&) = delete;
    ~PortalHotkey();

    // Asks the portal for the shortcut; the answers arrive on the main loop. `on_failure` runs
    // once if there is no portal or it refuses.
    void bind(const Shortcut& shortcut, std::function<void(KeyState)> handler,
              std::function<void()> on_failure);

  private:
    // Calls `method` of the portal with a request whose answer goes to `on_response`.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 void (*on_response)(PortalHotkey&, GVariant* results));
    void fail();
    static void on_session(PortalHotkey& self, GVariant* results);
    static void on_bound(PortalHotkey& self, GVariant* results);

    GObjectPtr<GDBusConnection> bus_;
    std::string trigger_;
    std::string session_;
    std::function<void(KeyState)> handler_;
    std::function<void()> on_failure_;
    unsigned response_subscription_ = 0;
    unsigned activation_subscriptions_[2] = {0, 0};
};

}  // namespace omvara
