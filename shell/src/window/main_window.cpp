/*
 * Creates the main window and wires its hooks to the app: navigation checks, new windows opened
 * outside, closing that puts the window away, and crash recovery. Recovery reloads the page with
 * growing delays, or shows a stopped page once it gives up. open_sanctuary_at brings the window
 * forward and goes to a site path, directly when already on the site and otherwise through the
 * splash page.
 */
#include "window/main_window.hpp"

#include <memory>

#include "base/address.hpp"
#include "window/crash_backoff.hpp"
#include "window/navigation.hpp"

namespace omvara {

namespace {

constexpr const char* kStoppedPage = "/page-stopped.html";

// The built-in page that says the page kept stopping; its button tries the same site path again
// through the splash page.
std::string stopped_page(const Context& ctx, const std::string& address) {
    // The trailing slash keeps an address whose host merely starts with the site text, such as
    // ctx.site + "x", from counting as on the site.
    const std::string site_root = ctx.site + "/";
    if (!address.starts_with(site_root)) return ctx.local_origin + kStoppedPage;
    // The site part is cut off, and the rest, from its leading slash, is percent-encoded into
    // "go".
    return ctx.local_origin + kStoppedPage +
           "?go=" + percent_encode_path(address.substr(ctx.site.size()));
}

PageRecovery recover_page(const Context& ctx, CrashBackoff& backoff, const std::string& address,
                          CrashBackoff::Clock::time_point now) {
    // While the backoff allows it, the same address reloads after the delay; an empty address
    // reloads the local index page instead.
    if (const auto delay = backoff.reload_after(now))
        return {*delay, address.empty() ? ctx.local_origin + "/index.html" : address};
    // On giving up, the stopped page is shown at once.
    return {std::chrono::milliseconds(0), stopped_page(ctx, address)};
}

}  // namespace

void create_main_window(App& app) {
    const WindowEntry* entry = app.ctx.window(kMainLabel);
    if (!entry) throw FatalError("the main window config");
    WindowHooks hooks{
        .all_frames_scripts = {std::string(app.ctx.channel_js)},
        .top_frame_scripts = {std::string(app.ctx.bridge_js)},
        .channel_world = app.ctx.channel_world,
        .channel_handler = app.ctx.channel_handler,
        .channel_world_scripts = {std::string(app.ctx.channel_world_js)},
        .allow_navigation =
            [&app](const std::string& address) { return allow_navigation(app, address); },
        .on_new_window =
            [&app](const std::string& text) {
                // Text that does not parse as an address is ignored.
                if (auto address = parse_address(text)) open_externally(app, *address);
            },
        .on_close_requested = [&app](Window& window) { put_away(app, window); },
        .on_quit_shortcut = [&app] { app.shell.exit(0); },
        .on_page_crashed =
            [&app, backoff = std::make_shared<CrashBackoff>()](
                const std::string& address, CrashBackoff::Clock::time_point now) {
                // Every copy of this hook shares the one CrashBackoff through the captured
                // shared_ptr, so the crash count spans the window's life.
                return recover_page(app.ctx, *backoff, address, now);
            },
    };
    Window& window = app.shell.create_window(*entry, std::move(hooks));
    window.set_icon(app.ctx.window_icon);
}

void put_away(App& app, Window& window) {
    // With no tray and no minimise setting, nothing happens and the window stays open.
    if (app.shell.tray_shown())
        window.hide();
    else if (app.shell.restores_minimized())
        window.minimize();
}

void open_sanctuary_at(App& app, std::string_view path) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    window->bring_forward();

    // on_site is true only when the shown address parses and its host equals the site's host.
    bool on_site = false;
    if (const auto shown = window->address())
        if (const auto address = parse_address(*shown))
            on_site = address->host == app.ctx.site_host;

    const auto site_address = parse_address(app.ctx.site + std::string(path));
    // Direct navigation happens only when already on the site; otherwise the splash page receives
    // the path in "go".
    if (site_address && on_site) {
        window->navigate(site_address->text);
        return;
    }
    window->navigate(app.ctx.local_origin + "/index.html?go=" + percent_encode_path(path));
}

}  // namespace omvara
