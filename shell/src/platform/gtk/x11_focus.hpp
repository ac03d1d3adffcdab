#pragma once
#include <gtk/gtk.h>

#include <optional>

namespace omvara {

// Whether X11's input focus is inside `window`; nothing when the display is not X11. A key grab
// (the hotkey's) sends the focused window a FocusOut, so GTK's own flag reads false while the
// hotkey is handled, though the window never lost the focus.
std::optional<bool> x11_focus_inside(GtkWidget* window);

}  // namespace omvara
