// The built-in pages in the real web view: the router against the fake site, a sitting raising
// the Focus Shield through the shell, and what the member sees.
#include <cairo.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "shield.hpp"
#include "web_view_fixture.hpp"

namespace omvara::testing {
namespace {

class BuiltInPages : public WebViewTest {
  protected:
    bool shows(const std::string& selector) {
        return js("const e = document.querySelector('" + selector +
                  "'); return !!e && !e.hidden") == true;
    }
    bool on_local_page() {
        return uri().starts_with("omvara://localhost/index.html") &&
               !webkit_web_view_is_loading(window().web_view());
    }
    // The visible page as a PNG under build/test-output; its pixels for checks.
    cairo_surface_t* snapshot(const std::string& name);
};

cairo_surface_t* BuiltInPages::snapshot(const std::string& name) {
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        window().web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* shot = static_cast<Shot*>(data);
            shot->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            shot->done = true;
        },
        &shot);
    EXPECT_TRUE(wait_until([&] { return shot.done; }));
    if (!shot.surface) return nullptr;
    const auto folder = std::filesystem::path(OMVARA_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(folder);
    cairo_surface_write_to_png(shot.surface, (folder / (name + ".png")).c_str());
    return shot.surface;
}

// Dark (mean luminance low) and not blank (many distinct colours).
void expect_dark_and_drawn(cairo_surface_t* surface, const std::string& name) {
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
            const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            colours.insert(pixel & 0xFFFFFF);
            luminance += (0.2126 * ((pixel >> 16) & 0xFF) + 0.7152 * ((pixel >> 8) & 0xFF) +
                          0.0722 * (pixel & 0xFF)) /
                         255;
        }
    EXPECT_GT(width * height, 500 * 500) << name;
    EXPECT_LT(luminance / (width * height), 0.25) << name << " is not dark";
    EXPECT_GT(colours.size(), 200u) << name << " looks blank";
    cairo_surface_destroy(surface);
}

TEST_F(BuiltInPages, TheSplashLeavesForTheSiteWhenItAnswers) {
    start();
    ASSERT_TRUE(wait_until([&] { return uri() == "https://velmora.test/portal"; })) << uri();
    open("omvara://localhost/index.html?go=/sadhna-chamber%3Fstart%3D30");
    ASSERT_TRUE(wait_until([&] { return uri() == "https://velmora.test/sadhna-chamber?start=30"; }))
        << uri();
}

TEST_F(BuiltInPages, TheSplashShowsTheChamberWhenTheSiteIsDown) {
    site.set({{"up", false}});
    start();
    ASSERT_TRUE(wait_until([&] { return on_local_page() && shows("[data-chamber-local]"); }))
        << uri() << " " << js("return document.querySelector('[data-status]').textContent");
    EXPECT_FALSE(shows("[data-splash]"));
    EXPECT_EQ(js("return document.querySelector('[data-chamber-time]').textContent"), "60:00");
}

TEST_F(BuiltInPages, ASittingRaisesAndLowersTheShieldThroughTheShell) {
    const auto log = WebViewEnvironment::home() / "shortcuts.log";
    const auto tool = WebViewEnvironment::home() / "shortcuts";
    std::ofstream(tool) << "#!/bin/sh\necho \"$2\" >> '" << log.string() << "'\n";
    ::chmod(tool.c_str(), 0755);
    std::filesystem::remove(log);
    site.set({{"up", false}});
    start([&](App& app) {
        auto shield = std::make_shared<Shield>();
        shield->tool = tool.string();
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
    ASSERT_TRUE(wait_until([&] { return lines().size() >= 2; }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Omvara Focus On", "Omvara Focus Off"}));
}

TEST_F(BuiltInPages, TheSplashAndTheChamberAreDarkAndDrawn) {
    site.set({{"hang", true}});  // the probe waits its full five seconds: the splash stays
    start();
    ASSERT_TRUE(wait_until([&] { return on_local_page() && shows("[data-splash]"); }));
    js("await new Promise(r => setTimeout(r, 1000))");  // the emblem image and fonts settle
    expect_dark_and_drawn(snapshot("splash"), "splash");
    ASSERT_TRUE(wait_until([&] { return shows("[data-chamber-local]"); }));
    js("await new Promise(r => setTimeout(r, 500))");
    expect_dark_and_drawn(snapshot("offline-chamber"), "offline chamber");
}

}  // namespace
}  // namespace omvara::testing
