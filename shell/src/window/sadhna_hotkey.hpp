#pragma once
// The system-wide hotkey that brings the chamber forward, or puts it away when it is in front.
#include "base/app.hpp"

namespace omvara {

inline constexpr const char* kSadhnaHotkey = "CommandOrControl+Shift+S";

// Only a press acts, so one stroke acts once.
void handle_sadhna_hotkey(App& app, KeyState state);

}  // namespace omvara
