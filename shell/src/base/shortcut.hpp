#pragma once
// Keyboard shortcuts written as text, such as "CommandOrControl+Shift+S".
#include <optional>
#include <string>
#include <string_view>

namespace omvara {

struct Shortcut {
    bool primary = false;  // Command on macOS, Control elsewhere
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // upper-case letter or digit, or a named key such as "F5" or "Space"
};

// Modifiers, then exactly one key, joined by "+"; names are case-insensitive. Nothing when the
// text is not such a shortcut.
std::optional<Shortcut> parse_shortcut(std::string_view text);

}  // namespace omvara
