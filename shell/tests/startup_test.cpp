#include "app/startup.hpp"

#include "core_fixture.hpp"
#include "tray/active_count.hpp"
#include "tray/update_check.hpp"
#include "window/main_window.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

class Startup : public CoreTest {};

TEST_F(Startup, RunShellRegistersTheHotkeyAndHandlersThenOpensTheWindowAndTheTray) {
    FakeShell fresh;
    fresh.data_folder = shell.data_folder;
    bool handlers_while_running = false;
    fresh.while_running = [&] {
        handlers_while_running = fresh.channel_handler && fresh.run_event_handler &&
                                 fresh.menu_event_handler && fresh.hotkey_handler;
    };
    EXPECT_EQ(run_shell(fresh), 0);
    EXPECT_TRUE(handlers_while_running);
    ASSERT_TRUE(fresh.hotkey);  // its text: the shortcut tests
    ASSERT_TRUE(fresh.window);
    EXPECT_EQ(fresh.window_entry->label, "main");
    EXPECT_EQ(*fresh.window->address(), "omvara://localhost/index.html");
    EXPECT_EQ(fresh.window->icon.data(), app.ctx.window_icon.data());
    EXPECT_TRUE(fresh.tray_menu());
    EXPECT_EQ(fresh.trays.at("main").tooltip, "Omvara Mini-Sanctum");
}

// The app is a local of the run: the shell must have stopped everything that could still call
// into it (and dropped the handlers that hold it) before it goes.
TEST_F(Startup, TheRunEndsWithTheShellShutDownBeforeTheAppGoes) {
    for (const bool fatal : {false, true}) {
        FakeShell fresh;
        fresh.data_folder = shell.data_folder;
        Context ctx = context();
        fresh.while_running = [&] { fresh.exit(0); };
        if (fatal) ctx.windows.clear();  // setup fails
        EXPECT_EQ(run_shell(fresh, ctx), fatal ? 1 : 0);
        EXPECT_EQ(fresh.shut_down_calls.size(), 1u) << fatal;
        EXPECT_FALSE(fresh.channel_handler || fresh.run_event_handler || fresh.menu_event_handler ||
                     fresh.hotkey_handler || fresh.setup)
            << fatal;
    }
}

TEST_F(Startup, SetupSweepsWhatAKilledRunLeftAwayFromTheUiThread) {
    app.states.manage(std::make_shared<UpdateChecks>());
    setup_app(app);
    EXPECT_EQ(shell.background_tasks.size(), 1u);
}

TEST_F(Startup, SetupFillsTheQueueThenOpensTheMainWindow) {
    std::filesystem::create_directories(*shell.data_folder);
    write_text(queue_file(), R"([{"client_session_uuid":"kept-before-quit"}])");
    setup_app(app);
    ASSERT_TRUE(shell.window);
    EXPECT_EQ(json::parse(local("take_offline_queue").json).size(), 1u);
}

TEST_F(Startup, MainWindowEntryAndItsHooks) {
    create_main_window(app);
    const WindowEntry& entry = *shell.window_entry;
    EXPECT_EQ(entry.title, "Omvara");
    EXPECT_EQ(std::tie(entry.width, entry.height, entry.min_width, entry.min_height),
              std::make_tuple(1200, 800, 600, 480));
    EXPECT_TRUE(entry.center && entry.overlay_title_bar && entry.hidden_title && entry.dark_theme);
    EXPECT_FALSE(entry.create_at_startup);
    EXPECT_EQ(std::tie(entry.background.r, entry.background.g, entry.background.b),
              std::make_tuple(std::uint8_t{13}, std::uint8_t{11}, std::uint8_t{9}));
    EXPECT_EQ(shell.window_hooks.all_frames_scripts,
              std::vector<std::string>{std::string(app.ctx.channel_js)});
    EXPECT_EQ(shell.window_hooks.top_frame_scripts,
              std::vector<std::string>{std::string(app.ctx.bridge_js)});
}

TEST_F(Startup, TheInjectedScriptsNameTheSiteAndTheChannel) {
    EXPECT_NE(app.ctx.bridge_js.find("location.hostname !== \"velmora.test\""),
              std::string_view::npos);
    EXPECT_NE(app.ctx.channel_world_js.find("messageHandlers." + app.ctx.channel_handler),
              std::string_view::npos);
}

TEST_F(Startup, ClosingHidesTheWindowAndTheQuitKeysEndTheRunWithZero) {
    create_main_window(app);
    shell.window_hooks.on_close_requested(*shell.window);
    EXPECT_EQ(shell.window->calls, std::vector<std::string>{"hide"});
    EXPECT_FALSE(shell.exit_code);
    shell.window_hooks.on_quit_shortcut();
    EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(Startup, ReopenBringsTheSameWindowForward) {
    on_run_event(app, RunEvent::Reopen);  // no window yet: nothing
    create_main_window(app);
    shell.window->hide();
    shell.window->calls.clear();
    for (auto event : {RunEvent::Ready, RunEvent::ExitRequested, RunEvent::Exit})
        on_run_event(app, event);
    EXPECT_TRUE(shell.window->calls.empty());
    on_run_event(app, RunEvent::Reopen);
    EXPECT_EQ(shell.window->calls, std::vector<std::string>{"bring_forward"});
    EXPECT_EQ(*shell.window->address(), "omvara://localhost/index.html");
}

TEST_F(Startup, WindowFailuresEndSetup) {
    Context no_window = context();
    no_window.windows.clear();
    App without{no_window, shell, {}};
    try {
        create_main_window(without);
        FAIL() << "expected the fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "the main window config");
    }
    shell.window_creation_fails = true;
    EXPECT_THROW(setup_app(app), std::runtime_error);
}

TEST_F(Startup, AMenuThatCannotBeMadeEndsSetupWithNoCountRegistered) {
    shell.menu_creation_fails = true;
    EXPECT_THROW(setup_app(app), std::runtime_error);
    EXPECT_FALSE(app.states.get<ActiveCount>());
}

}  // namespace
}  // namespace omvara::testing
