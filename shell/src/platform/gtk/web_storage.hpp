#pragma once
// Where the web view keeps the site's data: the member's alone, and the site's cookies kept
// across runs, as a browser keeps them.
#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

// WebKit's data and cache folders, `data` and `cache`, made or narrowed to 0700, with the
// cookies in a SQLite file of mode 0600 in `data`. Throws CommandError when a folder or the
// file cannot be made private.
GObjectPtr<WebKitWebsiteDataManager> private_website_data(const std::filesystem::path& data,
                                                          const std::filesystem::path& cache);

}  // namespace omvara
