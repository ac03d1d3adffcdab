/*
 * Sets WEBKIT_DISABLE_DMABUF_RENDERER when the NVIDIA driver is present or no renderD node exists
 * under /dev/dri. Overwrite is FALSE, so a value already in the environment wins.
 */
#include "platform/gtk/dmabuf_quirk.hpp"

#include <glib.h>

namespace omvara {

namespace {

bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir))
        found = found || g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return found;
}

}  // namespace

void avoid_blank_windows() {
    if (g_file_test("/proc/driver/nvidia/version", G_FILE_TEST_EXISTS) || !has_render_node())
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace omvara
