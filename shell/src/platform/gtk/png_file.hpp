#pragma once
// Compiled-in images written out where desktop services read images by file.
#include <filesystem>

#include "base/context.hpp"

namespace omvara {

// Writes `png` to `file`, making its folder; a failure leaves the desktop without the picture.
void write_png_file(const PngImage& png, const std::filesystem::path& file);

}  // namespace omvara
