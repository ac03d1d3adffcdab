/*
 * Fits each axis on its own: the room is the screen less decorations, shrunk further by panels but
 * not below the page minimum, and both the wanted size and the minimum are capped to that room.
 */
#include "window/window_fit.hpp"

#include <algorithm>

namespace omvara {

namespace {

struct Axis {
    int size, minimum;
};

Axis fit_axis(int wanted, int minimum, int screen, int panels, int decorations) {
    // The floor of 1 keeps the clamp bounds ordered when decorations exceed the screen.
    const int whole = std::max(screen - decorations, 1);
    // Example: screen 800, panels 100, decorations 40 and minimum 700 give whole 760 and room
    // clamp(660, 700, 760) = 700.
    const int room = std::clamp(screen - panels - decorations, std::min(minimum, whole), whole);
    const int size = std::min(wanted, room);
    return {size, std::min(minimum, size)};
}

}  // namespace

WindowFit fit_window(Size wanted, Size minimum, Size screen, Size panels, Size decorations) {
    if (screen.width <= 0 || screen.height <= 0) return {wanted, minimum};
    const Axis across =
        fit_axis(wanted.width, minimum.width, screen.width, panels.width, decorations.width);
    const Axis down =
        fit_axis(wanted.height, minimum.height, screen.height, panels.height, decorations.height);
    return {{across.size, down.size}, {across.minimum, down.minimum}};
}

}  // namespace omvara
