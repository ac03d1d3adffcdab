#pragma once
// The addresses of a desktop Google sign-in: which start address a page may hand over, where the
// browser goes, and where the main window finishes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace omvara {

// The site's sign-in start as the browser gets it: `start_url` without its fragment, with
// "desktop", "dc" and "ds" appended after its own query pairs. Nothing when `start_url` is not
// https on the site's bare host (no port but the default, no user information), path
// "/api.php", with a pair action = google_sign_in_start and none of the three names already
// present.
std::optional<std::string> browser_address(const Context& ctx, std::string_view start_url,
                                           std::uint16_t port, std::string_view challenge,
                                           std::string_view state);

// SITE + "/api.php?action=google_sign_in_desktop&code=…&verifier=…"; both values are URL-safe
// Base64 text and go in as they are.
std::string finishing_address(const Context& ctx, std::string_view code, std::string_view verifier);

}  // namespace omvara
