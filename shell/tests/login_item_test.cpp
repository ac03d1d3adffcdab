/*
 * Tests the window menu's Start at Login and About items, the start in the background, and the
 * launcher refresh against the fake shell. The fixture puts the configuration folder in the
 * scratch folder and registers an UpdateChecks whose executable lies in a release folder, so the
 * entry's Exec line can be checked against it. A click goes through handle_menu_event, which only
 * queues a background task; click_start_at_login runs that task by hand. The check mark is read
 * back from the fake menu item, and setup_app must run before any click so the menus exist.
 */
#include "tray/login_item.hpp"

#include <cstdlib>

#include "app/startup.hpp"
#include "release_folder.hpp"
#include "tray/about_box.hpp"
#include "tray/menu_actions.hpp"
#include "tray/tray_menu.hpp"
#include "tray/update_check.hpp"
#include "tray/window_menu.hpp"
#include "update/desktop_exec.hpp"

namespace omvara::testing {
namespace {

namespace fs = std::filesystem;

class StartAtLogin : public CoreTest {
  protected:
    StartAtLogin() {
        // The autostart entry is written under this folder, so each test writes into its own
        // scratch space.
        shell.config_folder = folder / "config";
        auto checks = std::make_shared<UpdateChecks>();
        // The release-folder executable is what the written Exec line must name; the launcher test
        // later swaps it for a path outside any release folder.
        checks->executable = make_release_folder(folder / "opt/omvara");
        // The state is shared, so a test can change the executable afterwards through states.get
        // and the app code sees the change.
        app.states.manage(checks);
    }

    // Dereferences config_folder, so the test that resets it never calls entry().
    fs::path entry() const { return autostart_file(*shell.config_folder, context().identity); }

    std::optional<bool> check() {
        // Gives nullopt when no item carries the id, so a missing item fails apart from an
        // unchecked one.
        MenuItem* item = shell.window_menu()->item(kLoginItemId);
        // The cast holds only because the fake shell builds FakeMenuItem objects.
        return item ? static_cast<FakeMenuItem*>(item)->entry.checked : std::nullopt;
    }

    // What the member's click does, the background runner carrying it out.
    void click_start_at_login() {
        handle_menu_event(app, kLoginItemId);
        // Exactly one task must be queued; the toggle is never done on the calling thread.
        ASSERT_EQ(shell.background_tasks.size(), 1u);
        // The task is moved out and the queue emptied before it runs, so the next click's size
        // check sees only its own task.
        auto task = std::move(shell.background_tasks.front());
        shell.background_tasks.clear();
        task({});
    }

    void build_menus() {
        setup_app(app);
        // Without this clear, the start-time tasks would make the click's single-task assertion
        // fail.
        shell.background_tasks.clear();  // the start's own chores
    }
};

TEST_F(StartAtLogin, TheWindowAloneOffersStartAtLoginAndAboutAfterTheTrayItems) {
    build_menus();
    // The tray keeps only its own entries; the two window items are not added to it.
    EXPECT_EQ(shell.tray_menu()->items.size(), tray_menu_entries().size());
    ASSERT_TRUE(shell.window_menu());
    const auto& items = shell.window_menu()->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->entry.label, "Start at Login");
    EXPECT_EQ(items[0]->entry.checked, false);  // off by default
    EXPECT_EQ(items[1]->entry.label, "About Omvara");
    EXPECT_FALSE(items[1]->entry.checked);
}

TEST_F(StartAtLogin, TogglingWritesAValidEntryThatStartsThisReleaseInTheBackgroundThenRemovesIt) {
    build_menus();
    click_start_at_login();
    ASSERT_TRUE(fs::exists(entry()));
    const std::string text = read_text(entry());
    const auto executable = app.states.get<UpdateChecks>()->executable;
    // The surrounding line feeds require a whole line: the absolute executable path followed by
    // --background.
    EXPECT_NE(text.find("\nExec=" + executable.string() + " --background\n"), std::string::npos)
        << text;
    // Masking with perms::all keeps only the permission bits, so file-type bits cannot upset the
    // 0644 comparison.
    EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all, fs::perms(0644));
    // Runs the external validator through the shell; its exit status is 0 only for a valid entry.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry().string() + "'").c_str()), 0);
    EXPECT_EQ(check(), true);

    click_start_at_login();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(check(), false);
}

// A package-managed copy is named without its folder, so the system's search path finds it.
TEST_F(StartAtLogin, APackagedCopyIsStartedByName) {
    const Identity& identity = context().identity;
    const std::string text = autostart_entry(
        identity, program_to_start({InstallKind::PackageManaged, {}, {}}, "/usr/bin/omvara"));
    EXPECT_NE(text.find("\nExec=omvara --background\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Omvara\n"));
}

TEST_F(StartAtLogin, TheCheckFollowsTheFileSoAnEntryRemovedByHandReadsAsOff) {
    fs::create_directories(entry().parent_path());
    write_text(entry(), "[Desktop Entry]\n");
    build_menus();
    EXPECT_EQ(check(), true);
    fs::remove(entry());
    // on_open is what re-reads the folder; without calling it, the check would still show on.
    ASSERT_TRUE(shell.window->menu.on_open);
    shell.window->menu.on_open();
    EXPECT_EQ(check(), false);
    // The click acts on what the folder holds, not on what the menu showed.
    write_text(entry(), "[Desktop Entry]\n");
    // The menu showed off, yet the file exists, so the click removes it.
    click_start_at_login();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(check(), false);
}

TEST_F(StartAtLogin, WithoutAConfigurationFolderNothingIsWrittenAndTheItemReadsOff) {
    shell.config_folder.reset();
    build_menus();
    EXPECT_EQ(check(), false);
    handle_menu_event(app, kLoginItemId);
    // With no folder to write into, the click queues no task at all.
    EXPECT_TRUE(shell.background_tasks.empty());
}

TEST_F(StartAtLogin, AStartInTheBackgroundPutsTheWindowAwayBehindTheTrayElseInTheTaskList) {
    for (const bool tray : {true, false}) {
        shell.tray_host = tray;
        // The second argument asks for a start in the background: the window is hidden when a tray
        // host exists, and minimized otherwise.
        setup_app(app, true);
        EXPECT_EQ(shell.window->calls, Calls{tray ? "hide" : "minimize"}) << tray;
        EXPECT_TRUE(shell.tray_menu());
    }
    // A normal start leaves the window alone.
    setup_app(app, false);
    EXPECT_EQ(shell.window->calls, Calls{});
}

TEST_F(StartAtLogin, AboutShowsTheVersionSiteAndCopyrightAndReportsAProblemAtTheSupportAddress) {
    build_menus();
    handle_menu_event(app, kAboutItemId);
    ASSERT_EQ(shell.abouts.size(), 1u);
    const AboutInfo& about = shell.abouts[0];
    EXPECT_EQ(about.product_name, "Omvara");
    EXPECT_EQ(about.version, context().identity.version);
    EXPECT_EQ(about.site, "https://velmora.test");
    EXPECT_TRUE(about.copyright.starts_with("Copyright © ")) << about.copyright;
    // Nothing is opened until report_problem is called.
    EXPECT_TRUE(shell.opened.empty());
    about.report_problem();
    EXPECT_EQ(shell.opened, std::vector<std::string>{context().identity.support_address});
    EXPECT_TRUE(context().identity.support_address.starts_with("https://"));
}

TEST_F(StartAtLogin, AReleaseFolderBringsItsLauncherUpToDateAwayFromTheUiThreadAndOthersDoNot) {
    shell.data_home_folder = folder / "data";
    const fs::path launcher = folder / "data/applications/org.velmora.omvara.desktop";
    setup_app(app);
    // Index 0 is the sweep and index 1 the launcher; the launcher is written only when its task
    // runs.
    ASSERT_EQ(shell.background_tasks.size(), 2u);  // the sweep, then the launcher
    EXPECT_FALSE(fs::exists(launcher));
    shell.background_tasks[1]({});
    EXPECT_TRUE(fs::exists(launcher));

    fs::remove(launcher);
    app.states.get<UpdateChecks>()->executable = "/usr/bin/omvara";  // not a release folder
    shell.background_tasks.clear();
    setup_app(app);
    // The task still runs for an executable outside a release folder, but it writes no launcher.
    shell.background_tasks[1]({});
    EXPECT_FALSE(fs::exists(launcher));
}

}  // namespace
}  // namespace omvara::testing
