#pragma once
// The compiled-in context: everything the program knows before it runs.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.hpp"

namespace omvara {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // also names the per-user data folder
    std::string description;
    std::string author;
    std::string copyright;
    std::string support_address;  // where members report a problem
};

// PNG bytes, compiled into the program.
using PngImage = std::span<const unsigned char>;

struct Rgb {
    std::uint8_t r, g, b;
};

struct WindowEntry {
    std::string label;
    bool create_at_startup;
    std::string address;  // relative to the local origin
    std::string title;
    int width, height;
    int min_width, min_height;
    bool center;
    bool overlay_title_bar;
    bool hidden_title;
    bool dark_theme;
    Rgb background;
};

// A tray icon that the shell creates while the application is built.
struct TrayEntry {
    std::string id;
    PngImage icon;
    std::vector<PngImage> other_sizes;  // the same picture drawn larger, for hosts that show it so
    std::string tooltip;
    bool menu_on_left_click;
};

// How long the updater may wait on one transfer: it gives up at the deadline, or sooner when a
// whole window passes in which fewer bytes came than the floor asks for, so that a server that
// trickles cannot hold an update for ever.
struct TransferLimits {
    std::chrono::milliseconds deadline;
    std::uint64_t floor_bytes_per_second = 0;  // no floor when 0
    std::chrono::milliseconds floor_window{0};
};

struct UpdaterSettings {
    std::string endpoint;
    std::vector<std::string> public_keys;  // minisign public keys, Base64; any of them may sign
    std::string windows_install_mode;
    TransferLimits check;     // the manifest
    TransferLimits download;  // the archive
};

// Which origins may invoke a command from the main window.
struct CommandPermission {
    std::string command;
    bool local;  // built-in pages
    bool site;   // SITE + "/*"
};

struct Context {
    Identity identity;
    std::vector<WindowEntry> windows;
    PngImage window_icon;
    std::vector<PngImage> icon_sizes;  // the same picture drawn larger
    std::vector<TrayEntry> tray_icons;
    std::string site;  // "https://" + site_host
    std::string site_host;
    std::string www_host;        // "www." + site_host
    std::string local_scheme;    // the custom scheme of the built-in pages
    std::string local_origin;    // local_scheme + "://localhost"
    std::string window_pattern;  // the only window label that may invoke commands
    std::vector<CommandPermission> permissions;
    UpdaterSettings updater;
    std::span<const EmbeddedAsset> assets;
    std::array<std::string_view, 3> script_hashes;
    std::string_view channel_js;
    std::string_view channel_world_js;
    std::string channel_world;    // the script world of the shell's end of the channel
    std::string channel_handler;  // its message handler, reachable only from that world
    std::string_view bridge_js;

    const WindowEntry* window(std::string_view label) const;
    const TrayEntry* tray_icon(std::string_view id) const;
    // The policy of the built-in pages, with the injected scripts' hashes (the pages themselves
    // hold no inline script).
    std::string content_security_policy() const;
};

// Builds the context around what the build compiled in.
Context make_context(const Embedded& embedded);

// The process-wide context of this build.
const Context& context();

}  // namespace omvara
