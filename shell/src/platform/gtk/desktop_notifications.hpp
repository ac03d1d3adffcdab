#pragma once
// Notifications through the freedesktop notification service on the session bus.
#include <string>

#include "window_shell.hpp"

namespace omvara {

// Sends the notification without waiting: a slow or missing service never stalls the caller,
// and its answer is not looked at.
void send_desktop_notification(const std::string& app_name, const Notification& notification);

}  // namespace omvara
