#include "platform/gtk/x11_focus.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace omvara {

std::optional<bool> x11_focus_inside(GtkWidget* window) {
    GdkWindow* own = gtk_widget_get_window(window);
    if (!own || !GDK_IS_X11_WINDOW(own)) return std::nullopt;
    GdkDisplay* gdk_display = gdk_window_get_display(own);
    Display* display = GDK_WINDOW_XDISPLAY(own);
    const ::Window toplevel = GDK_WINDOW_XID(own);
    ::Window focus = 0;
    int revert = 0;
    // Another client's window may close mid-walk; GDK would end the app on that BadWindow.
    gdk_x11_display_error_trap_push(gdk_display);
    XGetInputFocus(display, &focus, &revert);
    // The focus may rest on a child of the toplevel; walk up to the root.
    while (focus != 0 && focus != PointerRoot && focus != toplevel) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent == root ? 0 : parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return focus == toplevel;
}

std::optional<guint32> x11_mark_user_time(GtkWidget* window) {
    GdkWindow* own = gtk_widget_get_window(window);
    if (!own || !GDK_IS_X11_WINDOW(own)) return std::nullopt;
    const guint32 now = gdk_x11_get_server_time(own);
    gdk_x11_window_set_user_time(own, now);
    return now;
}

}  // namespace omvara
