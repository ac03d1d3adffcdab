#include "platform/gtk/minimized_way_back.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <set>
#include <string>

namespace omvara {

namespace {

// How long the compositor may take to list its globals; a silent one counts as offering none.
constexpr auto kListingTime = std::chrono::seconds(2);

// Any of these lets a window come back: activation by the app itself, or a task list.
constexpr const char* kWaysBack[] = {
    "xdg_activation_v1",
    "zwlr_foreign_toplevel_manager_v1",
    "ext_foreign_toplevel_list_v1",
    "org_kde_plasma_window_management",
};

struct Listing {
    std::set<std::string> globals;
    bool done = false;
};

// On a queue of its own, so that none of GDK's events is dispatched here.
bool wayland_offers_a_way_back(wl_display* display) {
    Listing listing;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    static const wl_registry_listener registry_listener{
        .global = [](void* data, wl_registry*, uint32_t, const char* interface,
                     uint32_t) { static_cast<Listing*>(data)->globals.insert(interface); },
        .global_remove = [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(registry, &registry_listener, &listing);
    // The compositor answers the sync after it has listed every global.
    wl_callback* sync = wl_display_sync(wrapper);
    static const wl_callback_listener sync_listener{
        .done = [](void* data, wl_callback*,
                   uint32_t) { static_cast<Listing*>(data)->done = true; },
    };
    wl_callback_add_listener(sync, &sync_listener, &listing);

    const auto deadline = std::chrono::steady_clock::now() + kListingTime;
    while (!listing.done) {
        if (wl_display_prepare_read_queue(display, queue) != 0) {
            if (wl_display_dispatch_queue_pending(display, queue) < 0) break;
            continue;
        }
        wl_display_flush(display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0 ||
            wl_display_dispatch_queue_pending(display, queue) < 0)
            break;
    }
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);

    for (const char* way : kWaysBack)
        if (listing.globals.contains(way)) return true;
    return false;
}

}  // namespace

bool desktop_restores_minimized(GdkDisplay* display) {
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return wayland_offers_a_way_back(gdk_wayland_display_get_wl_display(display));
    if (GDK_IS_X11_DISPLAY(display))
        return gdk_x11_screen_supports_net_wm_hint(
            gdk_display_get_default_screen(display),
            gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
    return true;
}

}  // namespace omvara
