#pragma once
// The page command google_sign_in_begin: a Google sign-in through the default browser that
// comes back to the main window over a loopback listener.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/app.hpp"
#include "sign_in/loopback_listener.hpp"

namespace omvara {

// The attempt under way, a shared state; it goes with the app. Its private page goes with its
// listener's thread.
struct SignInAttempt {
    std::mutex mutex;
    std::unique_ptr<LoopbackListener> listener;
    bool browser_opened = false;   // for this listener
    std::uint64_t generation = 0;  // of the listener, counted from the app's start
};

inline constexpr const char* kSignInWaiting = "a Google sign-in is already waiting in the browser";

// Opens the site's sign-in start in the default browser, through a page in the member's private
// runtime folder, and returns the listener's port. One at a time: while an attempt whose browser
// opened still listens, a new one is refused and opens nothing; one whose browser never opened
// gives way to the new one. Throws CommandError: "not the Google sign-in address" or
// kSignInWaiting (nothing new listens then), the system's text when the listener or the page
// cannot be set up, or the opener's failure (the attempt listens on regardless).
std::uint16_t google_sign_in_begin(App& app, const std::string& start_url);

}  // namespace omvara
