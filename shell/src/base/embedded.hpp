#pragma once
// What the build compiles in: the site, the built-in pages and the scripts the shell injects.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace omvara {

struct EmbeddedAsset {
    std::string_view key;                   // path under the local origin, with a leading "/"
    std::span<const unsigned char> stored;  // Brotli-compressed bytes
    std::size_t size;                       // bytes once decompressed
};

struct Embedded {
    std::string_view site;       // "https://" + bare host
    std::string_view site_host;  // the bare host
    std::span<const EmbeddedAsset> assets;
    std::string_view channel_js;        // defines window.__SHELL__, injected into every frame
    std::string_view channel_world_js;  // the shell's end of it, in every frame's channel world
    std::string_view bridge_js;         // the desktop bridge, injected into top-level documents
    std::array<std::string_view, 3> script_hashes;  // CSP sources of the three scripts
};

const Embedded& embedded();

}  // namespace omvara
