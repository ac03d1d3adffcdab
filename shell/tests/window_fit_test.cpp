// The main window's first and least page sizes on the screens members have.
#include "window/window_fit.hpp"

#include <gtest/gtest.h>

namespace omvara {
namespace {

constexpr Size kWanted{1200, 800};
constexpr Size kMinimum{600, 480};
// A header bar of 46 px with shadows of 26 px at the sides, 23 above and 29 below.
constexpr Size kDecorations{52, 98};
constexpr Size kPanels{0, 64};

struct Case {
    const char* screen_name;
    Size screen, panels;
    WindowFit fit;
};

TEST(WindowFit, ThePagesSizesWhereTheyFitAndTheScreenBoundsTheRest) {
    const Case cases[] = {
        {"large enough: the page's own sizes", {1920, 1080}, kPanels, {kWanted, kMinimum}},
        {"1280x800, room left for a panel", {1280, 800}, kPanels, {{1200, 638}, kMinimum}},
        {"1366x768, a work area that already leaves the panels",
         {1366, 738},
         {},
         {{1200, 640}, kMinimum}},
        {"800x600: the panels' room gives way to the minimum",
         {800, 600},
         kPanels,
         {{748, 480}, kMinimum}},
        {"640x480: smaller than the minimum, the screen wins",
         {640, 480},
         kPanels,
         {{588, 382}, {588, 382}}},
        {"unknown: the page's own sizes", {0, 0}, kPanels, {kWanted, kMinimum}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen_name);
        const WindowFit fit = fit_window(kWanted, kMinimum, c.screen, c.panels, kDecorations);
        EXPECT_EQ(fit, c.fit);
        if (c.screen.width > 0) {
            EXPECT_LE(fit.size.width + kDecorations.width, c.screen.width);
            EXPECT_LE(fit.size.height + kDecorations.height, c.screen.height);
        }
    }
}

}  // namespace
}  // namespace omvara
