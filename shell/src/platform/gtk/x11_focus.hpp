#pragma once
// What X11 tells of the focus that GDK does not.
#include <gtk/gtk.h>

#include <optional>

namespace omvara {

// Whether X11's input focus is inside `window`; nothing when the display is not X11. A key grab
// (the hotkey's) sends the focused window a FocusOut, so GTK's own flag reads false while the
// hotkey is handled, though the window never lost the focus.
std::optional<bool> x11_focus_inside(GtkWidget* window);

// Marks `window` with the X server's time now as the time of the member's last input in it, and
// gives that time; nothing when it is no realized X11 window. The window manager weighs a raise,
// or a map, by this time against the input elsewhere, and reads it as the window maps.
std::optional<guint32> x11_mark_user_time(GtkWidget* window);

}  // namespace omvara
