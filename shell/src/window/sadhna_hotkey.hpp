#pragma once
// The system-wide hotkey that brings the chamber forward, or puts it away when it is in front.
#include "base/app.hpp"

namespace omvara {

inline constexpr const char* kSadhnaHotkey = "CommandOrControl+Shift+S";

// Only a press acts, so one stroke acts once.
void handle_sadhna_hotkey(App& app, KeyState state);

// What the hotkey does when the chamber is not in front; it never puts the window away, so a
// request that comes twice, or finds the window in front, still shows the chamber.
void bring_chamber_forward(App& app);

}  // namespace omvara
