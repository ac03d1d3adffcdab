/*
 * Maps XDG_CURRENT_DESKTOP to a Desktop. current_desktop reads the variable, desktop_named splits
 * it at colons, and desktop_of matches each name, ignoring case; the first known name wins.
 */
#include "base/desktop.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/ascii_case.hpp"

namespace omvara {

namespace {

Desktop desktop_of(std::string_view name) {
    const std::string word = ascii_upper(name);
    // GNOME Classic and Flashback ("GNOME-Classic", "GNOME-Flashback") keep GNOME's settings.
    if (word == "GNOME" || word.starts_with("GNOME-")) return Desktop::Gnome;
    if (word == "KDE") return Desktop::Kde;
    if (word == "XFCE") return Desktop::Xfce;
    return Desktop::Unknown;
}

}  // namespace

Desktop desktop_named(std::string_view xdg_current_desktop) {
    // The bound is <= so that an empty value, or one ending in a colon, still yields one empty
    // name, which maps to Unknown.
    for (size_t start = 0; start <= xdg_current_desktop.size();) {
        // For the last name, find returns npos; min clamps it to the size, so substr takes the
        // rest and start passes the end.
        const size_t colon =
            std::min(xdg_current_desktop.find(':', start), xdg_current_desktop.size());
        const Desktop desktop = desktop_of(xdg_current_desktop.substr(start, colon - start));
        if (desktop != Desktop::Unknown) return desktop;
        start = colon + 1;
    }
    return Desktop::Unknown;
}

Desktop current_desktop() {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop_named(value ? value : "");
}

}  // namespace omvara
