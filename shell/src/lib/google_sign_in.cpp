/*
 * Starts a browser sign-in: binds a loopback socket, makes a proof key, and builds the browser
 * address from the port, challenge and state. A listener then turns the returned code into a
 * finishing address, which the UI thread loads in the main window.
 */
#include "google_sign_in.hpp"

#include "command_error.hpp"
#include "loopback_listener.hpp"
#include "main_window.hpp"
#include "pkce.hpp"
#include "sign_in_address.hpp"

namespace omvara {

std::uint16_t google_sign_in_begin(App& app, const std::string& start_url) {
    auto socket = LoopbackSocket::bind();
    const std::uint16_t port = socket.port();
    ProofKey key = make_proof_key();
    const auto browser = browser_address(app.ctx, start_url, port, key.challenge, key.state);
    // Thrown before start_listener, so the socket closes as it leaves scope and nothing listens.
    if (!browser) throw CommandError("not the Google sign-in address");

    start_listener(std::move(socket), std::move(key.state),
                   [&app, verifier = std::move(key.verifier)](const std::string& code) {
                       const std::string address = finishing_address(app.ctx, code, verifier);
                       // Runs on the listener's thread; windows belong to the UI thread.
                       app.shell.run_on_ui_thread([&app, address] {
                           Window* window = app.shell.find_window(kMainLabel);
                           // The main window may be gone when the callback arrives; the code is
                           // then dropped.
                           if (!window) return;
                           window->show();
                           window->unminimize();
                           window->focus();
                           window->navigate(address);
                       });
                   });
    if (!app.shell.open_with_system(*browser))
        throw CommandError("the default browser could not be opened");
    return port;
}

}  // namespace omvara
