#pragma once
// What X11 tells of the focus that GDK does not.
#include <gtk/gtk.h>

#include <optional>

namespace omvara {

// Whether X11's input focus is inside `window`; nothing when the display is not X11. A key grab
// (the hotkey's) sends the focused window a FocusOut, so GTK's own flag reads false while the
// hotkey is handled, though the window never lost the focus.
std::optional<bool> x11_focus_inside(GtkWidget* window);

// The X server's time now, asked through `window`; nothing when it is no realized X11 window.
std::optional<guint32> x11_server_time(GtkWidget* window);

}  // namespace omvara
