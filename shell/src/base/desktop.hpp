#pragma once
// Which desktop the app runs on, as far as the Focus Shield cares.
#include <string_view>

namespace omvara {

enum class Desktop { Gnome, Kde, Xfce, Unknown };

// Reads a value of XDG_CURRENT_DESKTOP: names separated by colons, most specific first, such as
// "ubuntu:GNOME"; the first name the app knows decides.
Desktop desktop_named(std::string_view xdg_current_desktop);

// The desktop of this session, from the environment.
Desktop current_desktop();

}  // namespace omvara
