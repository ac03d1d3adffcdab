// What the main window loads once its page's process has ended, as the core decides it.
#include "core_fixture.hpp"
#include "window/crash_backoff.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

using namespace std::chrono_literals;

struct Crash {
    std::chrono::seconds at;
    std::string address;  // what the window showed
    std::chrono::milliseconds delay;
    std::string loaded;
};

class PageCrashRecovery : public CoreTest {
  protected:
    void expect(const std::vector<Crash>& crashes) {
        create_main_window(app);
        const auto start = CrashBackoff::Clock::now();
        for (const auto& crash : crashes) {
            SCOPED_TRACE(crash.at.count());
            const auto recovery =
                shell.window_hooks.on_page_crashed(crash.address, start + crash.at);
            EXPECT_EQ(recovery.delay, crash.delay);
            EXPECT_EQ(recovery.address, crash.loaded);
        }
    }
};

const std::string kChamber = "https://velmora.test/sadhna-chamber?start=60";
const std::string kStopped = "omvara://localhost/page-stopped.html";

TEST_F(PageCrashRecovery, ReloadsLaterEachTimeAndAtTheThirdEndInAMinuteShowsTheStoppedPage) {
    expect({
        {0s, kChamber, 500ms, kChamber},
        {10s, kChamber, 2000ms, kChamber},
        {20s, kChamber, 0ms, kStopped + "?go=/sadhna-chamber%3Fstart%3D60"},
        // The member's try starts the count afresh.
        {30s, kChamber, 500ms, kChamber},
        // Ends spread wider than a minute never give up.
        {100s, kChamber, 500ms, kChamber},
        {140s, kChamber, 2000ms, kChamber},
        {161s, kChamber, 2000ms, kChamber},
    });
}

TEST_F(PageCrashRecovery, APageOffTheSiteTriesAgainFromTheSplashAlone) {
    const std::string splash = "omvara://localhost/index.html?go=/portal";
    expect({
        {0s, "", 500ms, "omvara://localhost/index.html"},
        {1s, splash, 2000ms, splash},
        {2s, splash, 0ms, kStopped},
    });
}

}  // namespace
}  // namespace omvara::testing
