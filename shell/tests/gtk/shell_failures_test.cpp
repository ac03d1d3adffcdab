// The real shell when a part of it fails or the app ends mid-command: a command that throws, a
// setup that cannot go on, and a Quit while a sign-in waits for the UI thread to open the browser.
#include <atomic>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/startup.hpp"
#include "base/fatal_error.hpp"
#include "channel/channel.hpp"
#include "web_view_fixture.hpp"

namespace omvara::testing {
namespace {

using namespace std::chrono_literals;

// Ends the test run, saying what hung, when `what` has not ended within the bound: a hang must
// fail the run rather than stall it.
class Watchdog {
  public:
    explicit Watchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, 20s, [this] { return done_; })) {
                  std::cerr << what << " did not end within 20 s" << std::endl;
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

const std::string kSignInStart =
    "https://velmora.test/api.php?action=google_sign_in_start&next=%2Fportal";

using ShellFailures = WebViewTest;

TEST_F(ShellFailures, ACommandThatThrowsIsAnsweredAsAnErrorAndTheNextOneRuns) {
    site.set({{"up", false}});
    start();
    // Before the loop turns, so before any page can call.
    shell->set_channel_handler([this](const ChannelMessage& message) -> std::string {
        if (message.text.find("stash_offline_queue") != std::string::npos)
            throw std::runtime_error("the disk caught fire");
        return answer_channel_message(*app, message);
    });
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(window().web_view()); }));
    ::testing::internal::CaptureStderr();
    const auto failed =
        js("return await __SHELL__.core.invoke('stash_offline_queue', "
           "{sessions: []})");
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, nlohmann::json({{"error", "the shell failed inside"}}));
    EXPECT_NE(told.find("a job of the page-commands thread failed: the disk caught fire\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(js("return await __SHELL__.core.invoke('take_offline_queue')"),
              nlohmann::json::array());
}

// The loop has ended (Quit) while a sign-in is about to ask the UI thread to open the browser:
// the loop will never answer, and the end of the app must not wait for it.
TEST_F(ShellFailures, TheEndOfTheAppLetsGoOfASignInWaitingForTheBrowser) {
    site.set({{"up", false}});
    start();
    std::atomic<bool> entered = false;
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // Before the loop turns, so before any page can call.
    shell->set_channel_handler([this, &entered, gate](const ChannelMessage& message) {
        if (message.text.find("google_sign_in_begin") != std::string::npos) {
            entered = true;
            gate.wait_for(20s);
        }
        return answer_channel_message(*app, message);
    });
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(window().web_view()); }));
    window().evaluate("__SHELL__.core.invoke('google_sign_in_begin', {startUrl: '" + kSignInStart +
                      "'}).catch(() => {})");
    ASSERT_TRUE(wait_until([&] { return entered.load(); })) << "the sign-in never started";
    // From here the loop never turns again.
    go.set_value();
    {
        Watchdog watchdog("the end of the app during a sign-in");
        shell->shut_down();
    }
    EXPECT_TRUE(opened().empty()) << "the browser opened after the loop had ended";
}

TEST(ShellStart, ASetupThatCannotGoOnEndsTheRunWithStatusOne) {
    WebViewEnvironment::home();
    GtkShell shell;
    shell.set_setup([] { throw FatalError("the main window config"); });
    bool hung = false;
    const unsigned bound = g_timeout_add_seconds(
        20,
        [](gpointer hung) -> gboolean {
            *static_cast<bool*>(hung) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &hung);
    ::testing::internal::CaptureStderr();
    const int code = shell.run(context());
    const std::string told = ::testing::internal::GetCapturedStderr();
    if (!hung) g_source_remove(bound);
    EXPECT_FALSE(hung) << "the loop went on after the setup failed";
    EXPECT_EQ(code, 1);
    EXPECT_NE(told.find("the main window config\n"), std::string::npos) << told;
    shell.shut_down();
}

}  // namespace
}  // namespace omvara::testing
