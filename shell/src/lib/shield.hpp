#pragma once
// The Focus Shield: whether a sitting asked for quiet, and the user's shortcuts that make it.
#include <string>

#include "app.hpp"
#include "guarded.hpp"

namespace omvara {

inline constexpr const char* kShortcutsTool = "/usr/bin/shortcuts";
inline constexpr const char* kFocusOnShortcut = "Omvara Focus On";
inline constexpr const char* kFocusOffShortcut = "Omvara Focus Off";

struct Shield {
    Guarded<bool> raised{false};
    std::string tool = kShortcutsTool;
};

// Stores `on`, starts the matching shortcut on its own detached thread, and returns `on`.
bool focus_shield(App& app, bool on);

// Runs `tool run <shortcut>` to its end on a detached thread; every outcome is ignored.
void run_shortcut_detached(const std::string& tool, const std::string& shortcut);

}  // namespace omvara
