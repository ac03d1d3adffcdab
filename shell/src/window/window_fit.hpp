#pragma once
// The first size of the main window and its least size on a given screen: the page's own sizes
// where they fit, and never a window (its decorations included) larger than the screen.
namespace omvara {

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct WindowFit {
    Size size;     // of the page, asked for first
    Size minimum;  // of the page
    bool operator==(const WindowFit&) const = default;
};

// `screen` is the room the whole window may take (no room when unknown); `panels` what to leave
// free besides, where the platform does not already leave it for the desktop's panels; and
// `decorations` what the window adds around the page: title bar, borders and shadows. The room
// for panels gives way to the page's minimum; the screen never does.
WindowFit fit_window(Size wanted, Size minimum, Size screen, Size panels, Size decorations);

}  // namespace omvara
