#pragma once
// The page command google_sign_in_begin: a Google sign-in through the default browser that
// comes back to the main window over a loopback listener.
#include <cstdint>
#include <string>

#include "app.hpp"

namespace omvara {

// Opens the site's sign-in start in the default browser and returns the listener's port. Throws
// CommandError: "not the Google sign-in address" (nothing listens then), the system's text when
// the listener cannot be set up, or the opener's failure (the attempt listens on regardless).
std::uint16_t google_sign_in_begin(App& app, const std::string& start_url);

}  // namespace omvara
