#pragma once
// Whether the main window shows the Sadhna Chamber, on the site or through the splash page.
#include <string_view>

namespace omvara {

inline constexpr std::string_view kChamberPath = "/sadhna-chamber";

// True when the address's path begins with the chamber path, or its query (the text between "?"
// and any "#") holds `query_mark`: the splash page names the chamber path it was opened for.
bool shows_chamber(std::string_view address, std::string_view query_mark);

}  // namespace omvara
