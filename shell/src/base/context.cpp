/*
 * Builds the program's one Context from what the build embeds: identity, the main window, icons,
 * site and hosts, command permissions, the content policy, and the updater's manifest address,
 * keys and transfer limits. Lookups by window label and tray id scan their lists and return null
 * when nothing matches.
 */
#include "base/context.hpp"

#include "base/app_version.hpp"
#include "base/compiled_files.hpp"

namespace omvara {

namespace {

using namespace std::chrono_literals;

// A manifest is a few hundred bytes: a minute covers any line that works at all.
constexpr TransferLimits kCheckLimits{60s};
// A release is under 1.5 MB: at the floor it comes in about three minutes, within the deadline.
constexpr TransferLimits kDownloadLimits{5min, 8 << 10, 30s};

// The publisher's release keys: the one releases are signed with now, then the one that takes
// over when it is retired (the README tells how).
constexpr const char* kCurrentReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0ZCRkE5M0U3RDI3QTE5NApSV1NVb1NkOVBxbS"
    "9QemdBSHNTS0lyWnVNTG4rMWYyRk1aVXcrVFpqNXZESllBN2NJeWxwdEdtcQo=";
// Second in the updater's key list below, after the current key.
constexpr const char* kNextReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzA5MDlBNDQ5NzlFRUYzMgpSV1F5NzU2WFJKcV"
    "F3Tms2M0JIQ3RUZi9XNkFubjRjdXBKd2tpMHYrWmh5SDNhYllUNmlKWHVWNwo=";

// Each entry is a command name and two flags whose meaning lives in CommandPermission; only
// stash_offline_queue has its second flag false.
std::vector<CommandPermission> command_permissions() {
    return {
        {"stash_offline_queue", true, false}, {"take_offline_queue", true, true},
        {"ack_offline_queue", true, true},    {"focus_shield", true, true},
        {"set_active_sadhaks", true, true},   {"google_sign_in_begin", true, true},
    };
}

// The shell does not make this window at start. Setup creates it, which lets a background start
// put it away at once.
WindowEntry main_window_entry() {
    return WindowEntry{
        .label = "main",
        .create_at_startup = false,
        .address = "index.html",
        .title = "Omvara",
        .width = 1200,
        .height = 800,
        .min_width = 600,
        .min_height = 480,
        .center = true,
        .overlay_title_bar = true,
        .hidden_title = true,
        .dark_theme = true,
        .background = {13, 11, 9},
    };
}

}  // namespace

// Returns a pointer into `windows`, valid while the Context lives; with repeated labels, the first
// match wins.
const WindowEntry* Context::window(std::string_view label) const {
    for (const auto& entry : windows)
        if (entry.label == label) return &entry;
    return nullptr;
}

const TrayEntry* Context::tray_icon(std::string_view id) const {
    for (const auto& entry : tray_icons)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Every embedded script hash follows 'self' in script-src, so hashes a and b give "script-src
// 'self' a b". The site is added to img-src and connect-src so pages can load images from it and
// call it.
std::string Context::content_security_policy() const {
    std::string scripts = "'self'";
    for (auto hash : script_hashes) scripts += " " + std::string(hash);
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: " + site +
           "; font-src 'self' data:; media-src 'self' blob: data:; connect-src 'self' " + site;
}

Context make_context(const Embedded& embedded) {
    Context ctx{
        .identity = {OMVARA_PRODUCT_NAME, kAppVersion, OMVARA_APP_ID, OMVARA_DESCRIPTION, "Velmora",
                     OMVARA_COPYRIGHT, OMVARA_SUPPORT_URL},
        .windows = {main_window_entry()},
        .window_icon = compiled::window_icon_png,
        .icon_sizes = {compiled::icon_64_png, compiled::icon_128_png},
        .tray_icons = {{"main",
                        compiled::tray_icon_png,
                        {compiled::icon_22_png, compiled::icon_48_png, compiled::icon_64_png},
                        "Omvara Mini-Sanctum",
                        true}},
        .site = std::string(embedded.site),
        .site_host = std::string(embedded.site_host),
        .www_host = "www." + std::string(embedded.site_host),
        .local_scheme = "omvara",
        .local_origin = "omvara://localhost",
        .window_pattern = "main",
        .permissions = command_permissions(),
        .updater = {},
        .assets = embedded.assets,
        .script_hashes = embedded.script_hashes,
        .channel_js = embedded.channel_js,
        .channel_world_js = embedded.channel_world_js,
        .channel_world = "omvara-channel",
        .channel_handler = "omvaraChannel",
        .bridge_js = embedded.bridge_js,
    };
    // Set after the aggregate because the manifest address is built from ctx.site, which exists
    // only once the context is made. The {{...}} placeholders stay in the address as text.
    ctx.updater = {ctx.site +
                       "/api.php?action=desktop_update&target={{target}}&arch={{arch}}"
                       "&current_version={{current_version}}",
                   {kCurrentReleaseKey, kNextReleaseKey},
                   "passive",
                   kCheckLimits,
                   kDownloadLimits};
    return ctx;
}

}  // namespace omvara
