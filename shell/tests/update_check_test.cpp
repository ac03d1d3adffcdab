// The update flow as the tray starts it: one check at a time, said so to a second click, the texts
// of a failed check, and the Focus Shield holding notifications back. Checks against a real site
// are end-to-end tests.
#include "tray/update_check.hpp"

#include <chrono>

#include "core_fixture.hpp"
#include "silent_server.hpp"
#include "tray/menu_actions.hpp"

namespace omvara::testing {
namespace {

using namespace std::chrono_literals;

// Every failing case below expects this same text, including a site that never answers and an
// updater that cannot be built.
const Notification kCheckFailed{
    "Omvara", "Couldn't check for updates (offline?). Your sadhna works offline all the same."};
// A second click sees this while a check is still running. It does not queue a second check.
const Notification kAlreadyChecking{
    "Omvara", "An update check is already under way; Omvara tells you when it ends."};

// The sizes are asserted first, so the loop never indexes past either vector. Each failure names
// the index of the notification that differs.
void expect_notified(const std::vector<Notification>& shown,
                     const std::vector<Notification>& expected) {
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].title, expected[i].title) << i;
        EXPECT_EQ(shown[i].body, expected[i].body) << i;
    }
}

class UpdateCheck : public CoreTest {
  protected:
    UpdateCheck() {
        // Nothing listens there: the check fails at once.
        offline.updater.endpoint = "https://127.0.0.1:9/api.php?v={{current_version}}";
    }

    // Runs the tasks the runner was given, as the background thread would.
    void run_background() {
        // Moving the tasks out and then clearing leaves an empty vector for the shell. A
        // moved-from vector is valid but its contents are unspecified. Tasks queued while these
        // run stay for a later pass.
        auto tasks = std::move(shell.background_tasks);
        shell.background_tasks.clear();
        // Each task takes a stop token; {} passes a default token that never reports a stop
        // request.
        for (auto& task : tasks) task({});
    }

    void raise_shield(bool on) {
        // Sets the flag through the Shield's guarded `with` accessor on the fixture app. The
        // shield test hands that same object to offline_app.
        app.states.get<Shield>()->raised.with([&](bool& raised) { raised = on; });
    }

    // A copy of the fixture context, given the dead endpoint in the constructor. offline_app
    // shares the fake shell, so its notifications and background tasks land in shell.
    Context offline = context();
    App offline_app{offline, shell, {}};
};

TEST_F(UpdateCheck, AClickWhileACheckIsUnderWayStartsNothingAndSaysSo) {
    handle_menu_event(offline_app, "updates");
    // The first click queues one task and sets the check running. The second finds it running,
    // queues nothing and notifies kAlreadyChecking.
    handle_menu_event(offline_app, "updates");
    EXPECT_EQ(shell.background_tasks.size(), 1u);
    expect_notified(shell.notifications, {kAlreadyChecking});
    run_background();
    expect_notified(shell.notifications, {kAlreadyChecking, kCheckFailed});
    // run_background emptied the task vector and the finished check cleared the running flag. This
    // click therefore queues exactly one new task and notifies nothing yet.
    handle_menu_event(offline_app, "updates");
    EXPECT_EQ(shell.background_tasks.size(), 1u) << "a finished check lets the next one start";
    EXPECT_EQ(shell.notifications.size(), 2u);
}

TEST_F(UpdateCheck, ASiteThatNeverAnswersIsLeftAtTheCheckDeadline) {
    SilentServer site;
    offline.updater.endpoint = site.url("/api.php?v={{current_version}}");
    // Sets the check deadline to 300 ms, which the elapsed-time check below measures against.
    offline.updater.check = {300ms};
    UpdateChecks checks;
    // Set by hand as a click would, to show that a timed-out check clears it.
    checks.running = true;
    const auto started = std::chrono::steady_clock::now();
    run_update_check(offline_app, checks);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    expect_notified(shell.notifications, {kCheckFailed});
    EXPECT_FALSE(checks.running) << "the member may check again";
}

TEST_F(UpdateCheck, AnUpdaterThatCannotBeBuiltOrReachTheSiteSaysCheckFailed) {
    struct Case {
        const char* name;
        void (*change)(Context&);
    };
    const Case cases[] = {
        {"no network", [](Context&) {}},
        {"plain http endpoint",
         [](Context& ctx) { ctx.updater.endpoint = "http://127.0.0.1:9/api.php"; }},
        {"unreadable public key",
         [](Context& ctx) { ctx.updater.public_keys.push_back("not a key"); }},
        {"no public key", [](Context& ctx) { ctx.updater.public_keys.clear(); }},
        {"running version not semantic", [](Context& ctx) { ctx.identity.version = "1.1"; }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of offline, so one case's change never carries into
        // the next.
        Context ctx = offline;
        c.change(ctx);
        App each{ctx, shell, {}};
        // Cleared per case so each case expects exactly one notification.
        shell.notifications.clear();
        UpdateChecks checks;
        run_update_check(each, checks);
        SCOPED_TRACE(c.name);
        expect_notified(shell.notifications, {kCheckFailed});
        // A failed check must leave the exit code unset, so the app keeps running.
        EXPECT_FALSE(shell.exit_code) << c.name;
    }
}

TEST_F(UpdateCheck, TheShieldDropsNotificationsWhileRaisedOnly) {
    UpdateChecks checks;
    // offline_app is given the fixture app's Shield. raise_shield, which goes through app, then
    // governs what offline_app may notify.
    offline_app.states.manage(app.states.get<Shield>());
    raise_shield(true);
    run_update_check(offline_app, checks);
    EXPECT_TRUE(shell.notifications.empty()) << "dropped, not postponed";
    raise_shield(false);
    run_update_check(offline_app, checks);
    EXPECT_EQ(shell.notifications.size(), 1u);

    // A poisoned Shield holds nothing back.
    raise_shield(true);
    // The throw escapes `with` and poisons the Shield. The raised flag set just before is then
    // ignored, and the next failure is notified, bringing the count to 2.
    EXPECT_THROW(app.states.get<Shield>()->raised.with([](bool&) -> int { throw 1; }), int);
    run_update_check(offline_app, checks);
    EXPECT_EQ(shell.notifications.size(), 2u);
}

TEST_F(UpdateCheck, AStoppedCheckTellsNothingAndLetsTheNextOneStart) {
    UpdateChecks checks;
    checks.running = true;
    std::stop_source stop;
    // The stop is requested before the check starts. The check ends silently yet still clears the
    // running flag.
    stop.request_stop();
    run_update_check(offline_app, checks, stop.get_token());
    EXPECT_TRUE(shell.notifications.empty());
    EXPECT_FALSE(checks.running);
    EXPECT_FALSE(shell.exit_code);
}

TEST_F(UpdateCheck, EachStartRecordsTheHighestVersionRun) {
    note_running_version(app);
    EXPECT_EQ(read_text(*shell.data_folder / "highest_version_run"),
              app.ctx.identity.version + "\n");
    // A version above the running one is kept: the second call leaves the file's single line
    // unchanged.
    write_text(*shell.data_folder / "highest_version_run", "99.0.0\n");
    note_running_version(app);
    EXPECT_EQ(read_text(*shell.data_folder / "highest_version_run"), "99.0.0\n");
}

}  // namespace
}  // namespace omvara::testing
