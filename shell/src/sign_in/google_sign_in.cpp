#include "sign_in/google_sign_in.hpp"

#include "base/command_error.hpp"
#include "sign_in/pkce.hpp"
#include "sign_in/private_page.hpp"
#include "sign_in/sign_in_address.hpp"
#include "window/main_window.hpp"

namespace omvara {

namespace {

// The opener belongs to the UI thread; this waits for its answer. An app that ends first never
// opens it, and the attempt counts as not opened.
bool open_on_ui_thread(App& app, const std::string& address) {
    bool opened = false;
    const bool ran =
        app.shell.run_on_ui_thread_and_wait([&] { opened = app.shell.open_with_system(address); });
    return ran && opened;
}

// The page is kept as long as the listener's thread holds this callback: until the attempt ends.
std::function<void(const std::string&)> finish_in_main_window(App& app, std::string verifier,
                                                              std::shared_ptr<PrivatePage> page) {
    return [&app, verifier = std::move(verifier), page = std::move(page)](const std::string& code) {
        const std::string address = finishing_address(app.ctx, code, verifier);
        // Runs on the listener's thread; windows belong to the UI thread.
        app.shell.run_on_ui_thread([&app, address] {
            Window* window = app.shell.find_window(kMainLabel);
            if (!window) return;
            window->bring_forward();
            window->navigate(address);
        });
    };
}

}  // namespace

std::uint16_t google_sign_in_begin(App& app, const std::string& start_url) {
    auto socket = LoopbackSocket::bind();
    const std::uint16_t port = socket.port();
    ProofKey key = make_proof_key();
    const auto browser = browser_address(app.ctx, start_url, port, key.challenge, key.state);
    if (!browser) throw CommandError("not the Google sign-in address");

    app.states.manage(std::make_shared<SignInAttempt>());  // kept when one is registered
    const auto attempt = app.states.get<SignInAttempt>();
    std::unique_lock lock(attempt->mutex);
    // Refused rather than taken over: a page that calls again (or in a loop) must not open tab
    // after tab, nor end the attempt the member is finishing in the browser; the refusal tells
    // the page so, and the attempt's deadline ends the wait if its tab was closed.
    if (attempt->listener && attempt->listener->listening() && attempt->browser_opened)
        throw CommandError(kSignInWaiting);
    const auto runtime = app.shell.runtime_dir();
    if (!runtime) throw CommandError("no private runtime folder");
    auto page = std::make_shared<PrivatePage>(*runtime, *browser);
    const std::string page_address = page->file_address();
    attempt->listener.reset();  // one whose browser never opened stops, its page gone
    attempt->listener = std::make_unique<LoopbackListener>(
        std::move(socket), std::move(key.state),
        finish_in_main_window(app, std::move(key.verifier), std::move(page)));
    // Claimed before the opener runs, so that no call meanwhile opens a second browser.
    attempt->browser_opened = true;
    const std::uint64_t generation = ++attempt->generation;
    lock.unlock();  // the opener waits on the UI thread, which must never wait on this lock

    if (!open_on_ui_thread(app, page_address)) {
        lock.lock();
        if (attempt->generation == generation) attempt->browser_opened = false;
        throw CommandError("the default browser could not be opened");
    }
    return port;
}

}  // namespace omvara
