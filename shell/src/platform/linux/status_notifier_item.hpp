#pragma once
// The tray icon as the app's own org.kde.StatusNotifierItem, with its menu over
// com.canonical.dbusmenu: registered with the desktop's StatusNotifierWatcher each time one
// comes onto the bus, since a tray host may restart while the app runs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/window_shell.hpp"
#include "platform/linux/dbus_menu.hpp"
#include "platform/linux/dbus_object.hpp"

namespace omvara {

struct TrayActions {
    std::function<void()> on_activate;  // a click on the icon itself: the window, please
    // A token the host made for the click that follows, so that the window may take the focus.
    std::function<void(const std::string& token)> on_activation_token;
};

class StatusNotifierItem final : public TrayIcon {
  public:
    // On the loop's thread, with `bus` the session bus; `app_id` names the app to the host.
    // Throws when the item cannot be exported.
    StatusNotifierItem(GDBusConnection* bus, const TrayEntry& entry, const std::string& app_id,
                       TrayActions actions);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void set_menu(std::shared_ptr<Menu> menu) override;
    void set_tooltip(const std::string& text) override;

    // The well-known name the item is registered under.
    const std::string& service() const { return service_; }

  private:
    void call(const std::string& method, GVariant* args, GDBusMethodInvocation* invocation);
    GVariant* property(const std::string& name) const;
    // Registers with the watcher once both the name and a watcher are there.
    void register_item();

    std::string id_;
    std::string tooltip_;
    GVariantPtr pixmaps_;
    TrayActions actions_;
    std::string service_;
    DbusMenu menu_;
    DbusObject object_;
    GObjectPtr<GCancellable> cancel_;
    unsigned name_ = 0;
    unsigned watch_ = 0;
    bool named_ = false;
    bool watched_ = false;
};

}  // namespace omvara
