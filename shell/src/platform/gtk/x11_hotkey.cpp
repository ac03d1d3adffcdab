#include "platform/gtk/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cctype>
#include <string>

namespace omvara {

namespace {

// Caps Lock and Num Lock must not stop the shortcut, so each is grabbed with and without them.
constexpr unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x11_modifiers(const Shortcut& shortcut) {
    return (shortcut.primary || shortcut.control ? ControlMask : 0) |
           (shortcut.shift ? ShiftMask : 0) | (shortcut.alt ? Mod1Mask : 0) |
           (shortcut.super ? Mod4Mask : 0);
}

KeySym keysym_of(const std::string& key) {
    if (key.size() == 1)
        return XStringToKeysym(std::string(1, static_cast<char>(std::tolower(key[0]))).c_str());
    static const std::pair<const char*, const char*> named[] = {
        {"SPACE", "space"},         {"TAB", "Tab"},       {"ENTER", "Return"}, {"ESCAPE", "Escape"},
        {"BACKSPACE", "BackSpace"}, {"DELETE", "Delete"}, {"HOME", "Home"},    {"END", "End"},
        {"INSERT", "Insert"},
    };
    for (auto [name, x11] : named)
        if (key == name) return XStringToKeysym(x11);
    return XStringToKeysym(key.c_str());  // F1 to F24 carry their own names
}

}  // namespace

bool X11Hotkey::grab(const Shortcut& shortcut, std::function<void(KeyState)> handler) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x11 = GDK_DISPLAY_XDISPLAY(display);
    const KeySym keysym = keysym_of(shortcut.key);
    keycode_ = keysym == NoSymbol ? 0 : XKeysymToKeycode(x11, keysym);
    if (!keycode_) return false;
    modifiers_ = x11_modifiers(shortcut);
    handler_ = std::move(handler);

    const ::Window root = DefaultRootWindow(x11);
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : kLockCombinations)
        XGrabKey(x11, static_cast<int>(keycode_), modifiers_ | locks, root, False, GrabModeAsync,
                 GrabModeAsync);
    XSync(x11, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        for (unsigned locks : kLockCombinations)
            XUngrabKey(x11, static_cast<int>(keycode_), modifiers_ | locks, root);
        return false;
    }
    // A held key then repeats presses only, so one stroke has one release.
    XkbSetDetectableAutoRepeat(x11, True, nullptr);
    gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
    grabbed_ = true;
    return true;
}

X11Hotkey::~X11Hotkey() {
    if (!grabbed_) return;
    gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
    Display* x11 = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    for (unsigned locks : kLockCombinations)
        XUngrabKey(x11, static_cast<int>(keycode_), modifiers_ | locks, DefaultRootWindow(x11));
}

GdkFilterReturn X11Hotkey::filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Hotkey*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.keycode != self->keycode_) return GDK_FILTER_CONTINUE;
    const bool press = event->type == KeyPress;
    // The modifiers may be let go before the key, so a release is known by its key alone.
    if (press && (key.state & ~(LockMask | Mod2Mask)) != self->modifiers_)
        return GDK_FILTER_CONTINUE;
    if (press != self->down_) {  // repeats of a held key are not new strokes
        self->down_ = press;
        self->handler_(press ? KeyState::Pressed : KeyState::Released);
    }
    return GDK_FILTER_REMOVE;
}

}  // namespace omvara
