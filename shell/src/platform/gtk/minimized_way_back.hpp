#pragma once
// Whether the desktop offers a way back to a minimized window: GTK 3 cannot tell, and a window
// minimized where there is none (Weston: no task bar, no window activation) is lost to the member.
#include <gdk/gdk.h>

namespace omvara {

// On X11, a window manager that activates windows on request; on Wayland, a compositor that
// offers window activation or a task list to its panels. Asks the display server, so call it once
// and keep the answer. True for any other backend, which minimizes as it likes.
bool desktop_restores_minimized(GdkDisplay* display);

}  // namespace omvara
