#pragma once
// What the member is told where the desktop gives the sadhna hotkey no working key.
#include "base/app.hpp"
#include "base/desktop.hpp"

namespace omvara {

// The file in the data folder that records which notice was given.
inline constexpr const char* kHotkeyNoticeFile = "hotkey_notice";

// One line on the standard error at every start; a notification, whose first line is the command
// that does what the hotkey does, once per data folder and reason, so that it does not come back
// at every login. `desktop` names the place where a NotAssigned key is assigned.
void tell_hotkey_unavailable(App& app, HotkeyShortfall why, Desktop desktop);

}  // namespace omvara
