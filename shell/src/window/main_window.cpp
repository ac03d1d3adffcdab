#include "window/main_window.hpp"

#include "base/address.hpp"
#include "window/navigation.hpp"

namespace omvara {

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
                if (auto address = parse_address(text)) open_externally(app, *address);
            },
        .on_close_requested = [&app](Window& window) { put_away(app, window); },
        .on_quit_shortcut = [&app] { app.shell.exit(0); },
    };
    Window& window = app.shell.create_window(*entry, std::move(hooks));
    window.set_icon(app.ctx.window_icon);
}

void put_away(App& app, Window& window) {
    if (app.shell.tray_shown())
        window.hide();
    else
        window.minimize();
}

void open_sanctuary_at(App& app, std::string_view path) {
    Window* window = app.shell.find_window(kMainLabel);
    if (!window) return;
    window->show();
    window->unminimize();
    window->focus();

    bool on_site = false;
    if (const auto shown = window->address())
        if (const auto address = parse_address(*shown))
            on_site = address->host == app.ctx.site_host;

    const auto site_address = parse_address(app.ctx.site + std::string(path));
    if (site_address && on_site) {
        window->navigate(site_address->text);
        return;
    }
    window->navigate(app.ctx.local_origin + "/index.html?go=" + percent_encode_path(path));
}

}  // namespace omvara
