#pragma once
// Compiled-in PNG images as pixels in memory, for desktop services that take pixels over D-Bus
// rather than files.
#include <cstdint>
#include <span>
#include <vector>

#include "base/context.hpp"

namespace omvara {

// Straight (not premultiplied) RGBA, 8 bits a channel, rows packed without padding.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The picture `size` px square from `renditions` (the same picture drawn at several sizes): the
// rendition of that size where there is one, else the smallest larger one scaled down, else the
// largest scaled up. Throws std::runtime_error when none decodes.
RgbaPixels square_pixels(std::span<const PngImage> renditions, int size);

}  // namespace omvara
