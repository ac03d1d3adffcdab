#pragma once
// The desktops' own Do Not Disturb switches: GNOME's notification banners (GSettings), KDE
// Plasma's notification inhibition (held on the session bus, so it ends if the app goes) and
// XFCE's notification daemon's do-not-disturb (xfconf).
#include <memory>
#include <string>

#include "base/desktop.hpp"
#include "base/do_not_disturb.hpp"

namespace omvara {

// Nothing for a desktop without a switch the app knows, or whose settings are not installed.
std::unique_ptr<DoNotDisturb> desktop_do_not_disturb(Desktop desktop, const std::string& app_id);

}  // namespace omvara
