// The built-in pages in the real web view: the router against the fake site, a sitting raising
// the Focus Shield through the shell, and what the member sees.
#include <cairo.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <set>

#include "shield/member_hooks.hpp"
#include "shield/shield.hpp"
#include "web_view_fixture.hpp"

namespace omvara::testing {
namespace {

// Fixture for the built-in page tests; its helpers run scripts in the page through js() and read
// the GTK window through window().
class BuiltInPages : public WebViewTest {
  protected:
    // True only when an element matches and its hidden property is false. The selector is pasted
    // inside single quotes, so it must not contain one, and any script result other than the
    // boolean true counts as not shown.
    bool shows(const std::string& selector) {
        return js("const e = document.querySelector('" + selector +
                  "'); return !!e && !e.hidden") == true;
    }
    // A query string after index.html still matches, but a page that is still loading does not, so
    // callers waiting on this see the finished document.
    bool on_local_page() {
        return uri().starts_with("omvara://localhost/index.html") &&
               !webkit_web_view_is_loading(window().web_view());
    }
    // The visible page as a PNG under build/test-output; its pixels for checks.
    cairo_surface_t* snapshot(const std::string& name);
    // Resizes the window until the page itself measures `width` × `height`.
    void resize_page(int width, int height);
};

// The difference between the window size and the web view's allocation is the frame and header
// around the page. Adding it to the target asks for a window whose view is exactly the target: a
// 1200×846 window around a 1200×800 view makes 960×640 request 960×686. The resize is
// asynchronous, so the page's own innerWidth and innerHeight are polled, and the last measured
// pair is printed if they never match.
void BuiltInPages::resize_page(int width, int height) {
    GtkAllocation view;
    gtk_widget_get_allocation(GTK_WIDGET(window().web_view()), &view);
    int window_width, window_height;
    gtk_window_get_size(window().gtk_window(), &window_width, &window_height);
    gtk_window_resize(window().gtk_window(), width + window_width - view.width,
                      height + window_height - view.height);
    const std::string fits = "return innerWidth === " + std::to_string(width) +
                             " && innerHeight === " + std::to_string(height);
    ASSERT_TRUE(wait_until([&] { return js(fits) == true; }))
        << js("return [innerWidth, innerHeight]").dump();
}

// Starts an asynchronous snapshot of the visible region and spins until its callback fires. The
// callback writes into the stack-held Shot through the user-data pointer. On success the PNG lands
// in test-output under the build folder, and the caller owns the returned surface and must destroy
// it. A failed snapshot returns null and writes no file.
cairo_surface_t* BuiltInPages::snapshot(const std::string& name) {
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        window().web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* shot = static_cast<Shot*>(data);
            // Errors are not collected, so a failed snapshot shows only as a null surface.
            shot->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            shot->done = true;
        },
        &shot);
    EXPECT_TRUE(wait_until([&] { return shot.done; }));
    if (!shot.surface) return nullptr;
    const auto folder = std::filesystem::path(OMVARA_BINARY_DIR) / "test-output";
    // create_directories does nothing when the folder already exists, so repeated snapshots reuse
    // it.
    std::filesystem::create_directories(folder);
    cairo_surface_write_to_png(shot.surface, (folder / (name + ".png")).c_str());
    return shot.surface;
}

// Dark (mean luminance low) and not blank (many distinct colours).
void expect_dark_and_drawn(cairo_surface_t* surface, const std::string& name) {
    // Takes ownership of the surface and destroys it at the end; a null surface fails here and
    // returns before anything is read.
    ASSERT_TRUE(surface) << name;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface),
              height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    double luminance = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each pixel is read as one native 32-bit word with red in bits 16–23, green in 8–15
            // and blue in 0–7. The top byte is dropped when counting colours. Rows are stepped by
            // the stride, which may exceed width × 4.
            const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            colours.insert(pixel & 0xFFFFFF);
            // Weighted channel sum scaled to 0..1 per pixel: pure white adds 1.0 and (13, 11, 9)
            // adds about 0.044, so the mean compared below is the page's average brightness.
            luminance += (0.2126 * ((pixel >> 16) & 0xFF) + 0.7152 * ((pixel >> 8) & 0xFF) +
                          0.0722 * (pixel & 0xFF)) /
                         255;
        }
    // The snapshot must cover more than 250,000 pixels, so a view that never got its size cannot
    // pass as a tiny dark square.
    EXPECT_GT(width * height, 500 * 500) << name;
    EXPECT_LT(luminance / (width * height), 0.25) << name << " is not dark";
    // More than 200 distinct colours counts as drawn; a solid fill, however dark, has one.
    EXPECT_GT(colours.size(), 200u) << name << " looks blank";
    cairo_surface_destroy(surface);
}

// The red of one pixel of a snapshot.
int red_at(cairo_surface_t* surface, double x, double y) {
    // Flushes so pending drawing is in memory before raw reads. Coordinates are rounded to the
    // nearest pixel, and callers must keep them inside the surface.
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) +
                      static_cast<int>(std::lround(y)) * cairo_image_surface_get_stride(surface);
    const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[std::lround(x)];
    return static_cast<int>((pixel >> 16) & 0xFF);
}

// What must be in view without scrolling (the log and its list may lie below): the selectors of
// those that are shown and reach past the page.
constexpr const char* kOutOfView = R"JS(
  const controls = ['.chamber__title', '[data-chamber-ring]', '[data-minutes]', '[data-chamber-begin]',
    '[data-chamber-end]', '[data-chamber-drone]', '[data-continue]'];
  return controls.flatMap((s) => [...document.querySelectorAll(s)]
    .filter((e) => !e.hidden)
    .map((e) => [s, e.getBoundingClientRect()])
    .filter(([, r]) => r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight)
    .map(([s, r]) => s + ' ' + JSON.stringify(r)));
)JS";

// Chooses every length in turn: the pills whose box changed meanwhile.
constexpr const char* kPillsThatMove = R"JS(
  const pills = [...document.querySelectorAll('[data-minutes]')];
  const boxes = () => pills.map((p) => JSON.stringify(p.getBoundingClientRect()));
  const first = boxes();
  const moved = new Set();
  for (const pill of pills) {
    pill.click();
    boxes().forEach((b, i) => { if (b !== first[i]) moved.add(pill.dataset.minutes + ' moved ' + pills[i].dataset.minutes); });
  }
  return [...moved];
)JS";

// Amber light just outside the ring's stroke all round, where a glow drawn flat leaves the
// background: the angles where it is missing.
std::vector<int> angles_without_glow(cairo_surface_t* surface, const nlohmann::json& ring) {
    // The ring is [centre x, centre y, outer radius, width], as the chamber test's ring() returns
    // it.
    const double cx = ring[0], cy = ring[1], outer = ring[2];
    auto red = [&](int degrees, double distance) {
        const double a = degrees * M_PI / 180;
        return red_at(surface, cx + std::cos(a) * distance, cy + std::sin(a) * distance);
    };
    // The reference red is read 40 px beyond the ring at 45° and treated as plain background.
    const int background = red(45, outer + 40);
    std::vector<int> missing;
    // Angles are in screen coordinates, where y grows downward, so 90 is straight below the
    // centre. An angle is missing when the red 3 px outside the stroke is at most 20 above the
    // reference: with a reference of 13, a sample of 33 is missing and 34 is lit.
    for (int degrees : {0, 45, 90, 180, 270})
        if (red(degrees, outer + 3) - background <= 20) missing.push_back(degrees);
    return missing;
}

TEST_F(BuiltInPages, TheSplashLeavesForTheSiteWhenItAnswers) {
    start();
    // With the site up, the router first lands on the portal; only then is the built-in page
    // opened by hand with a go parameter.
    ASSERT_TRUE(wait_until([&] { return uri() == "https://velmora.test/portal"; })) << uri();
    // The go value is percent-encoded (%3F and %3D for ? and =), so the router must decode it to
    // reach the path with its own query.
    open("omvara://localhost/index.html?go=/sadhna-chamber%3Fstart%3D30");
    ASSERT_TRUE(wait_until([&] { return uri() == "https://velmora.test/sadhna-chamber?start=30"; }))
        << uri();
}

TEST_F(BuiltInPages, TheSplashShowsTheChamberWhenTheSiteIsDown) {
    // With the site down, the probe fails and the built-in page shows its local chamber instead of
    // leaving.
    site.set({{"up", false}});
    start();
    // On timeout the message prints the address and the status line's text.
    ASSERT_TRUE(wait_until([&] { return on_local_page() && shows("[data-chamber-local]"); }))
        << uri() << " " << js("return document.querySelector('[data-status]').textContent");
    EXPECT_FALSE(shows("[data-splash]"));
    // Before any sitting is begun, the timer shows sixty minutes.
    EXPECT_EQ(js("return document.querySelector('[data-chamber-time]').textContent"), "60:00");
}

TEST_F(BuiltInPages, ASittingRaisesAndLowersTheShieldThroughTheShell) {
    const auto log = WebViewEnvironment::home() / "hooks.log";
    const auto hooks = WebViewEnvironment::home() / "hooks";
    std::filesystem::create_directories(hooks);
    for (const char* name : {kFocusOnHook, kFocusOffHook}) {
        const auto hook = hooks / name;
        std::ofstream(hook) << "#!/bin/sh\necho \"${0##*/}\" >> '" << log.string() << "'\n";
        ::chmod(hook.c_str(), 0755);
    }
    // A log left by an earlier run would satisfy the wait below at once.
    std::filesystem::remove(log);
    site.set({{"up", false}});
    // The callback adds a Shield whose runner is started on the hooks folder, so the app's states
    // hold it when the page begins and ends the sitting.
    start([&](App& app) {
        auto shield = std::make_shared<Shield>();
        shield->runner = std::make_unique<ShieldRunner>(std::cerr);
        shield->runner->start({.hooks_folder = hooks});
        app.states.manage(shield);
    });
    ASSERT_TRUE(wait_until([&] { return on_local_page() && shows("[data-chamber-local]"); }));
    js("VYRNChamber.begin(0.05)");  // three seconds
    auto lines = [&] {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    // Waits until two lines exist, then requires exactly the on hook followed by the off hook.
    ASSERT_TRUE(wait_until([&] { return lines().size() >= 2; }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Omvara Focus On", "Omvara Focus Off"}));
}

TEST_F(BuiltInPages, TheSplashAndTheChamberAreDarkAndDrawn) {
    site.set({{"hang", true}});  // the probe waits its full five seconds: the splash stays
    start();
    // Waits for the splash itself; the local chamber replaces it only after the hanging probe
    // gives up.
    ASSERT_TRUE(wait_until([&] { return on_local_page() && shows("[data-splash]"); }));
    js("await new Promise(r => setTimeout(r, 1000))");  // the emblem image and fonts settle
    expect_dark_and_drawn(snapshot("splash"), "splash");
    // The end of that same probe swaps in the local chamber, which is snapped after a shorter
    // pause.
    ASSERT_TRUE(wait_until([&] { return shows("[data-chamber-local]"); }));
    js("await new Promise(r => setTimeout(r, 500))");
    expect_dark_and_drawn(snapshot("offline-chamber"), "offline chamber");
}

TEST_F(BuiltInPages, TheChamberKeepsItsControlsInViewAndReadsTheRouter) {
    site.set({{"up", false}});
    start([](App& app) { app.states.manage(std::make_shared<Shield>()); });  // quiets nothing
    ASSERT_TRUE(wait_until([&] { return on_local_page() && shows("[data-chamber-local]"); }));
    // After document.fonts.ready, only the one shipped display face may be loaded; a fallback or a
    // second family fails this.
    EXPECT_EQ(js("await document.fonts.ready;"
                 "return [...document.fonts].filter((f) => f.status === 'loaded')"
                 ".map((f) => f.family.replaceAll('\"', ''))"),
              nlohmann::json::array({"EB Garamond"}))
        << "the shipped display face";
    const std::string net = "return document.querySelector('[data-chamber-net]').textContent";
    EXPECT_EQ(js(net), "○ The sanctuary is unreachable: sittings are kept on this device");
    // The site coming back must be noticed by a later probe without a reload; this wait gets a
    // longer limit than the others.
    site.set({{"up", true}});
    ASSERT_TRUE(wait_until([&] { return shows("[data-back]"); }, 45)) << "no re-probe answered";
    EXPECT_EQ(js(net), "● The sanctuary is reachable again");

    // Returns the ring's centre, a radius taken as a fixed fraction of its width, and the width.
    // It is measured afresh on each call, so it follows each resize.
    const auto ring = [&] {
        return js(
            "const r = document.querySelector('[data-chamber-ring]').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2, 93 / 200 * r.width, r.width]");
    };
    // Three page sizes, down to 600×480, which the minimum-size test shows is the smallest the
    // window allows.
    for (auto [width, height] : {std::pair{1200, 800}, std::pair{960, 640}, std::pair{600, 480}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        resize_page(width, height);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string idle = "document.querySelector('[data-chamber-begin]').hidden === false";
        // Every size starts idle, with the begin button visible.
        ASSERT_EQ(js("return " + idle), true);
        EXPECT_EQ(js(kOutOfView), nlohmann::json::array()) << "before a sitting";
        // Only 1200×800 has this room, so the ring's fixed width is checked there alone.
        if (height >= 800) {
            EXPECT_EQ(ring()[3], 320) << "the ring keeps 320px where there is room";
        }
        // Clicking every length pill must not shift any pill's box from where it first was, so
        // choosing a length never reflows the row.
        EXPECT_EQ(js(kPillsThatMove), nlohmann::json::array());
        js("await new Promise(r => setTimeout(r, 300))");  // the fonts and the arc settle
        cairo_surface_t* before = snapshot("chamber-" + size + "-before");
        ASSERT_TRUE(before);
        // This surface is read here and destroyed by the test itself, since it is not passed to
        // expect_dark_and_drawn.
        EXPECT_EQ(angles_without_glow(before, ring()), std::vector<int>{});
        cairo_surface_destroy(before);

        // Choosing fifteen minutes and beginning must start the sitting at once, as the chamber's
        // state reports.
        js("document.querySelector('[data-minutes=\"15\"]').click();"
           "document.querySelector('[data-chamber-begin]').click()");
        ASSERT_EQ(js("return VYRNChamber.state().running"), true);
        EXPECT_EQ(js(kOutOfView), nlohmann::json::array()) << "during a sitting";
        js("await new Promise(r => setTimeout(r, 1200))");
        // Kept only as a PNG for inspection; the surface is destroyed unchecked.
        cairo_surface_destroy(snapshot("chamber-" + size + "-during"));

        // Ending returns the page to idle, and the reachability line must survive the sitting.
        js("document.querySelector('[data-chamber-end]').click()");
        ASSERT_EQ(js("return " + idle), true);
        EXPECT_EQ(js(kOutOfView), nlohmann::json::array()) << "after a sitting";
        EXPECT_EQ(js(net), "● The sanctuary is reachable again");
        js("await new Promise(r => setTimeout(r, 300))");
        cairo_surface_destroy(snapshot("chamber-" + size + "-after"));
    }
}

}  // namespace
}  // namespace omvara::testing
