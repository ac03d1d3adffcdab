#pragma once
// Notifications through the freedesktop notification service on the session bus: with the app's
// icon and launcher entry, and a click on one brings the app forward.
#include <functional>
#include <memory>
#include <string>

#include "base/window_shell.hpp"
#include "platform/linux/png_pixels.hpp"

namespace omvara {

struct NotificationSender {
    std::string app_name;
    std::string desktop_entry;  // the launcher entry's name, without ".desktop"
    RgbaPixels icon;            // sent along, so that no file need be written
};

class DesktopNotifications {
  public:
    // Made on the user-interface thread, where `on_click` is called with the activation token
    // that the server gave for the click (empty when it gave none).
    DesktopNotifications(NotificationSender sender,
                         std::function<void(const std::string& token)> on_click);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // From any thread, without waiting: a slow or missing service never stalls the caller.
    void send(const Notification& notification);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace omvara
