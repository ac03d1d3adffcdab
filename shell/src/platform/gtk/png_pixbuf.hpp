#pragma once
// A compiled-in PNG image as a GdkPixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/context.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

// Empty when the bytes do not decode.
GObjectPtr<GdkPixbuf> png_pixbuf(PngImage png);

}  // namespace omvara
