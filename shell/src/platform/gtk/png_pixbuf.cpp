/*
 * Decodes compiled-in PNG bytes into a GdkPixbuf through a GdkPixbufLoader.
 */
#include "platform/gtk/png_pixbuf.hpp"

namespace omvara {

GObjectPtr<GdkPixbuf> png_pixbuf(PngImage png) {
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // Close runs even after a failed write so that the loader is finished either way, and the
    // pixbuf counts only when both steps succeed.
    const bool read = gdk_pixbuf_loader_close(loader.get(), nullptr) && written;
    // The loader owns the pixbuf it returns, so the reference is shared rather than adopted.
    return GObjectPtr<GdkPixbuf>::share(read ? gdk_pixbuf_loader_get_pixbuf(loader.get())
                                             : nullptr);
}

}  // namespace omvara
