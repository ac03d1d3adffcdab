/*
 * Writes a PNG's bytes to a file after making its parent folders; a folder that cannot be made is
 * left to the write.
 */
#include "platform/gtk/png_file.hpp"

#include <fstream>

namespace omvara {

void write_png_file(const PngImage& png, const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace omvara
