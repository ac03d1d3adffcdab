#pragma once
// A system-wide key grab on X11 (and for X11 clients under XWayland).
#include <gdk/gdk.h>

#include <functional>

#include "base/window_shell.hpp"

namespace omvara {

class X11Hotkey {
  public:
    // False when the display is not X11, the key has no code there, or another client holds it.
    bool grab(const Shortcut& shortcut, std::function<void(KeyState)> handler);
    ~X11Hotkey();

  private:
    static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, gpointer self);

    std::function<void(KeyState)> handler_;
    unsigned keycode_ = 0;
    unsigned modifiers_ = 0;
    bool down_ = false;
    bool grabbed_ = false;
};

}  // namespace omvara
