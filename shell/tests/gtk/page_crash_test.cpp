// A page whose process keeps ending, in the real web view: loaded again, a little later each
// time, until the third end within a minute; then the built-in page that says so, whose button
// tries the page again.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "web_view_fixture.hpp"

namespace omvara::testing {
namespace {

// Every WebKit page process this test process started, directly or through a sandbox.
std::set<pid_t> page_processes() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // not a process, or gone meanwhile
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const pid_t pid = std::stoi(line.substr(0, open));
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(pid);
        names[pid] = line.substr(open + 1, close - open - 1);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo = {getpid()};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            if (names[child] == "WebKitWebProces") found.insert(child);  // the kernel's 15 bytes
            todo.push_back(child);
        }
    }
    return found;
}

class PageCrash : public WebViewTest {
  protected:
    // Kills the page's process, as a crash would, and waits until the window shows `address`
    // again from a fresh page.
    void crash_and_expect(const std::string& address) {
        ASSERT_EQ(js("window.beforeCrash = true; return true"), true);
        const auto killed = page_processes();
        ASSERT_FALSE(killed.empty()) << "no page process to kill";
        for (const pid_t pid : killed) kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([&] {
            return uri().starts_with(address) && !webkit_web_view_is_loading(window().web_view()) &&
                   js("return window.beforeCrash === undefined") == true;
        })) << "still on "
            << uri();
    }
};

TEST_F(PageCrash, ThreeEndsInAMinuteShowTheStoppedPageWhoseButtonTriesAgain) {
    const std::string page = "https://velmora.test/steady?x=1";
    site.put_page("velmora.test", "/steady", "<title>Steady</title><p>steady</p>", "");
    start();
    open(page);
    crash_and_expect(page);
    crash_and_expect(page);
    crash_and_expect("omvara://localhost/page-stopped.html?go=/steady%3Fx%3D1");
    EXPECT_EQ(js("return document.querySelector('[data-again]').textContent"), "Try again");
    EXPECT_EQ(js("return document.querySelector('.stopped__lead').textContent.includes("
                 "'three times in a minute')"),
              true);

    js("document.querySelector('[data-again]').click(); return true");
    EXPECT_TRUE(wait_until([&] {
        return uri() == page && !webkit_web_view_is_loading(window().web_view());
    })) << "still on "
        << uri();
    EXPECT_EQ(js("return document.title"), "Steady");
}

}  // namespace
}  // namespace omvara::testing
