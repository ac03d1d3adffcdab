/*
 * Decodes compiled-in PNG renditions with a gdk-pixbuf loader and picks the one closest to a
 * requested square size. It scales that image and adds alpha where needed, then copies its rows
 * into a packed RGBA buffer. Every pixbuf is held by GObjectPtr, so each return or throw drops its
 * reference.
 */
#include "platform/linux/png_pixels.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

namespace {

GObjectPtr<GdkPixbuf> decode(PngImage png) {
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* failure = nullptr;
    const bool read = loader &&
                      gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &failure) &&
                      gdk_pixbuf_loader_close(loader.get(), &failure);
    GErrorPtr error(failure);
    if (!read) {
        // Closed here as well when writing failed; the second error is ignored and the first one
        // is reported.
        if (loader) gdk_pixbuf_loader_close(loader.get(), nullptr);
        throw std::runtime_error(std::string("a compiled-in image does not decode: ") +
                                 (error ? error->message : "no PNG loader"));
    }
    // The loader owns the pixbuf, so a reference of our own is taken before the loader is dropped.
    return GObjectPtr<GdkPixbuf>::share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The best source for `size`: exact, else the smallest larger, else the largest.
GObjectPtr<GdkPixbuf> nearest(std::span<const PngImage> renditions, int size) {
    GObjectPtr<GdkPixbuf> best;
    for (const PngImage png : renditions) {
        auto pixbuf = decode(png);
        const int side = gdk_pixbuf_get_width(pixbuf.get());
        if (side == size) return pixbuf;
        const int best_side = best ? gdk_pixbuf_get_width(best.get()) : 0;
        // Worked through for size 48 with renditions 32, 64, 128: 32 beats the empty 0, then 64
        // beats 32 because 32 is below 48, and 128 loses because it is not smaller than 64. So 64
        // wins and is later scaled down.
        const bool better = best_side < size ? side > best_side : side > size && side < best_side;
        if (better) best = std::move(pixbuf);
    }
    if (!best) throw std::runtime_error("no image to draw the icon from");
    return best;
}

}  // namespace

RgbaPixels square_pixels(std::span<const PngImage> renditions, int size) {
    auto source = nearest(renditions, size);
    if (gdk_pixbuf_get_width(source.get()) != size || gdk_pixbuf_get_height(source.get()) != size)
        source = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(source.get(), size, size, GDK_INTERP_HYPER));
    if (!gdk_pixbuf_get_has_alpha(source.get()))
        source = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(source.get(), FALSE, 0, 0, 0));
    RgbaPixels pixels{size, size, {}};
    const auto row = static_cast<std::size_t>(size) * 4;
    pixels.rgba.reserve(row * static_cast<std::size_t>(size));
    const guint8* bytes = gdk_pixbuf_read_pixels(source.get());
    const int stride = gdk_pixbuf_get_rowstride(source.get());
    for (int y = 0; y < size; ++y) {
        const guint8* start = bytes + static_cast<std::ptrdiff_t>(y) * stride;
        // Rowstride may include padding, so only width times four bytes are copied from each row.
        pixels.rgba.insert(pixels.rgba.end(), start, start + row);
    }
    return pixels;
}

}  // namespace omvara
