// The main window with the real web view: built-in pages, site pages, navigation and closing.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/startup.hpp"
#include "web_view_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

class MainWindow : public WebViewTest {
  protected:
    // The site down keeps the router on the built-in page.
    void start_offline() {
        // The site is set down before start, so the first route already fails over. The wait needs
        // the exact address with no query and loading finished.
        site.set({{"up", false}});
        start();
        ASSERT_TRUE(wait_until([&] {
            return uri() == "omvara://localhost/index.html" &&
                   !webkit_web_view_is_loading(window().web_view());
        }));
    }
};

TEST_F(MainWindow, SplashComesFromTheAssetTableUnderItsPolicy) {
    start_offline();
    int width = 0, height = 0;
    gtk_window_get_default_size(window().gtk_window(), &width, &height);
    // The default size before any resize.
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(1200, 800));
    EXPECT_EQ(js("return document.title"), "Omvara");
    EXPECT_EQ(js("return document.documentElement.classList.contains('vyrn-desktop')"), true);
    // The bridge object is present on the built-in page.
    EXPECT_EQ(js("return typeof window.__SHELL__.core.invoke"), "function");
    // An inline script is blocked, an image of the site is allowed, a fetch elsewhere is not.
    EXPECT_EQ(
        js("const s = document.createElement('script'); s.textContent = 'window.inlineRan = 1';"
           "document.body.append(s); await new Promise(r => setTimeout(r, 50));"
           "return window.inlineRan === undefined"),
        true);
    // A fetch to another host rejects, so the catch answers refused.
    EXPECT_EQ(js("try { await fetch('https://other.test/'); return 'fetched'; } catch (e) { return "
                 "'refused'; }"),
              "refused");
    // The page's root background must resolve to this exact dark colour.
    EXPECT_EQ(js("return getComputedStyle(document.documentElement).backgroundColor"),
              "rgb(13, 11, 9)");
}

TEST_F(MainWindow, BuiltInPagesStashAndSitePagesMayNot) {
    start_offline();
    // A built-in page may stash: the call answers with the count stashed, here 1. The queue file
    // on disk then holds exactly that one sitting as compact JSON.
    EXPECT_EQ(js("return await __SHELL__.core.invoke('stash_offline_queue', {sessions: ["
                 "{client_session_uuid: 'offline-sitting-1', duration_minutes: 20}]})"),
              1);
    std::ifstream in(queue_file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              R"([{"client_session_uuid":"offline-sitting-1","duration_minutes":20}])");
    // Arguments are checked per command: 2.5 fails the integer check, and the call answers with an
    // error object naming the argument and its allowed range.
    EXPECT_EQ(js("return await __SHELL__.core.invoke('set_active_sadhaks', {n: 2.5})"),
              json({{"error",
                     "invalid args `n` for command `set_active_sadhaks`: expected an integer from "
                     "0 to 4294967295"}}));

    // With the site back, a site page is refused the stash but may take the queue, which still
    // holds the sitting stashed above.
    site.set({{"up", true}});
    open("https://velmora.test/portal");
    EXPECT_EQ(js("return await __SHELL__.core.invoke('stash_offline_queue', {sessions: []})"),
              json({{"error",
                     "command `stash_offline_queue` is not allowed on window `main` for origin "
                     "`https://velmora.test`"}}));
    EXPECT_EQ(js("return (await __SHELL__.core.invoke('take_offline_queue')).length"), 1);
}

// The count line of the one menu model, as the window's menu button shows it (the tray's view
// of the same model is read over D-Bus in the end-to-end tests).
TEST_F(MainWindow, SitePagesAreMarkedAndReportTheCountToTheWindowMenu) {
    // Started with the site up, so the count line is read before and after a site page reports.
    start();
    ASSERT_TRUE(window().menu());
    GList* items = gtk_container_get_children(GTK_CONTAINER(window().menu()));
    // The count line is the menu's first item.
    GtkWidget* count = GTK_WIDGET(items->data);
    g_list_free(items);
    auto label = [&] { return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(count))); };
    // Before any report the label reads connecting, and the item is not clickable.
    EXPECT_EQ(label(), "🟢 Active Sadhaks in Dhyan: connecting…");
    EXPECT_FALSE(gtk_widget_get_sensitive(count));
    // The count comes from the site's state and reaches the label once a site page is open; the
    // wait covers a report that arrives later.
    site.set({{"activeSadhaks", 12}});
    open("https://velmora.test/portal");
    EXPECT_EQ(js("return document.documentElement.classList.contains('vyrn-desktop')"), true);
    EXPECT_TRUE(wait_until([&] { return label() == "🟢 12 Active Sadhaks in Dhyan"; }))
        << label();
    EXPECT_FALSE(gtk_widget_get_sensitive(count));
}

// After the tray's items, a line and the window's own: Start at Login as a check item, and About,
// whose box opens once over the window however often it is asked for.
TEST_F(MainWindow, TheWindowMenuEndsWithStartAtLoginAndAboutOverTheWindow) {
    start_offline();
    GList* items = gtk_container_get_children(GTK_CONTAINER(window().menu()));
    std::vector<GtkWidget*> shown;
    for (GList* item = items; item; item = item->next) shown.push_back(GTK_WIDGET(item->data));
    g_list_free(items);
    // Eleven items: eight from the tray's model, the separator at index 8, then the window's own
    // two.
    ASSERT_EQ(shown.size(), 11u);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(shown[8]));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(shown[9]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(shown[9])), "Start at Login");
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(shown[10])), "About Omvara");
    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(shown[10]));

    // Activating About twice must yield the same dialog object. The toplevel scan below must find
    // exactly one about box, transient for the main window and carrying the app's version.
    gtk_menu_item_activate(GTK_MENU_ITEM(shown[10]));
    AboutDialog* about = shell->about_dialog();
    ASSERT_TRUE(about);
    gtk_menu_item_activate(GTK_MENU_ITEM(shown[10]));
    EXPECT_EQ(shell->about_dialog(), about);
    GList* toplevels = gtk_window_list_toplevels();
    int boxes = 0;
    for (GList* top = toplevels; top; top = top->next)
        if (GTK_IS_ABOUT_DIALOG(top->data)) {
            ++boxes;
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(top->data)), window().gtk_window());
            EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(top->data)),
                         app->ctx.identity.version.c_str());
        }
    g_list_free(toplevels);
    EXPECT_EQ(boxes, 1);
}

TEST_F(MainWindow, TheWwwHostShowsButNeitherPollsNorInvokes) {
    start();
    // The www host gets the desktop class like the main host, but its invoke answers with a
    // refusal naming its own origin.
    open("https://www.velmora.test/portal");
    EXPECT_EQ(js("return document.documentElement.classList.contains('vyrn-desktop')"), true);
    EXPECT_EQ(js("return await __SHELL__.core.invoke('take_offline_queue')"),
              json({{"error",
                     "command `take_offline_queue` is not allowed on window `main` for origin "
                     "`https://www.velmora.test`"}}));
    // The pause gives the page's own requests and the shell's polling 2.5 seconds to reach the
    // site's log.
    js("await new Promise(r => setTimeout(r, 2500))");
    // The portal page asks once for itself, tagged; the shell's poll is untagged.
    for (const auto& entry : site.log()) {
        // A stream-status request from the www host passes only when tagged from=portal; an
        // untagged one would be the shell polling through that host.
        const auto path = entry["path"].get<std::string>();
        EXPECT_FALSE(entry["host"] == "www.velmora.test" &&
                     path.find("sadhna_stream_status") != std::string::npos &&
                     path.find("from=portal") == std::string::npos);
    }
}

TEST_F(MainWindow, ACrossOriginFrameInsideASitePageIsRefused) {
    // The frame posts either its result or its refusal to the parent, which stores it, so the wait
    // ends when either arrives.
    site.put_page("www.velmora.test", "/frame",
                  "<script>__SHELL__.core.invoke('take_offline_queue').then("
                  "v => parent.postMessage({ok: v}, '*'), e => parent.postMessage({refused: e}, "
                  "'*'));</script>");
    site.put_page(
        "velmora.test", "/with-frame",
        "<script>addEventListener('message', e => { window.frameSaid = e.data; });</script>"
        "<iframe src='https://www.velmora.test/frame'></iframe>");
    start();
    open("https://velmora.test/with-frame");
    ASSERT_TRUE(wait_until([&] { return js("return window.frameSaid !== undefined") == true; }));
    // The refusal names the frame's origin and, after inside, the top page's.
    EXPECT_EQ(js("return window.frameSaid"),
              json({{"refused",
                     "command `take_offline_queue` is not allowed on window `main` for origin "
                     "`https://www.velmora.test` inside `https://velmora.test`"}}));
}

TEST_F(MainWindow, LinksElsewhereGoToTheSystemAndTheWindowStays) {
    // Four links: one to another host, a mail link, a file link and a new-window link back to the
    // site.
    site.put_page("velmora.test", "/links",
                  "<a id=other href='https://other.test/page'>o</a><a id=mail "
                  "href='mailto:seva@velmora.test'>m</a>"
                  "<a id=file href='file:///etc/hostname'>f</a><a id=blank target=_blank "
                  "href='https://velmora.test/portal'>b</a>");
    start();
    open("https://velmora.test/links");
    for (const char* id : {"file", "other", "mail", "blank"})
        js(std::string("document.getElementById('") + id + "').click()");
    // Only three are handed out, so the wait stops at three; sorting makes the comparison
    // independent of the order in which they were handled.
    ASSERT_TRUE(wait_until([&] { return opened().size() >= 3; }))
        << ::testing::PrintToString(opened());
    auto seen = opened();
    std::sort(seen.begin(), seen.end());
    // The file link is refused and dropped; a new window's site address goes to the browser too.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"https://other.test/page", "https://velmora.test/portal",
                                        "mailto:seva@velmora.test"}));
    // The page itself never leaves.
    EXPECT_EQ(uri(), "https://velmora.test/links");
    GList* toplevels = gtk_window_list_toplevels();
    int shown = 0;
    // Plain windows only: without a tray host the tray icon falls back to an embedded one.
    for (GList* item = toplevels; item; item = item->next)
        shown += G_OBJECT_TYPE(item->data) == GTK_TYPE_WINDOW &&
                 gtk_widget_is_visible(GTK_WIDGET(item->data));
    g_list_free(toplevels);
    EXPECT_EQ(shown, 1);
}

TEST_F(MainWindow, ClosingHidesAndThePageLivesOn) {
    start_offline();
    // A 20 ms interval counts ticks; more than five new ticks after hiding prove that the page
    // keeps running while the window is hidden.
    js("window.ticks = 0; setInterval(() => window.ticks++, 20)");
    // Closing must hide the window rather than destroy it; the same window object is reopened
    // below.
    gtk_window_close(window().gtk_window());
    ASSERT_TRUE(
        wait_until([&] { return !gtk_widget_is_visible(GTK_WIDGET(window().gtk_window())); }));
    const int before = js("return window.ticks").get<int>();
    ASSERT_TRUE(wait_until([&] { return js("return window.ticks").get<int>() > before + 5; }));
    // The reopen event shows the same window with the same page and address.
    on_run_event(*app, RunEvent::Reopen);
    EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(window().gtk_window())));
    EXPECT_EQ(uri(), "omvara://localhost/index.html");
}

TEST_F(MainWindow, FramesFromOtherHostsLoadInThePage) {
    site.put_page("velmora.test", "/embed", "<iframe src='https://other.test/'></iframe>");
    start();
    open("https://velmora.test/embed");
    // The pause lets the iframe's load pass the navigation policy. Nothing may be handed to the
    // system, and the top page must stay.
    js("await new Promise(r => setTimeout(r, 1500))");
    EXPECT_EQ(opened(), std::vector<std::string>{});
    EXPECT_EQ(uri(), "https://velmora.test/embed");
}

TEST_F(MainWindow, AScriptLeavingForAnotherHostHandsItToTheSystem) {
    start();
    open("https://velmora.test/portal");
    // Leaving for another host by script is handed to the system once; after a pause the portal is
    // still loaded with its title.
    js("location.href = 'https://other.test/'");
    ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://other.test/"});
    js("await new Promise(r => setTimeout(r, 500))");
    EXPECT_EQ(uri(), "https://velmora.test/portal");
    EXPECT_EQ(js("return document.title"), "Portal");
}

TEST_F(MainWindow, AnAddressThatNeverAnswersGoesToTheSystemAndThePageStays) {
    start();
    open("https://velmora.test/portal");
    // An address that cannot resolve is handed out like any other host, and the page is not
    // replaced by an error.
    js("location.href = 'https://unreachable.invalid/'");
    ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://unreachable.invalid/"});
    js("await new Promise(r => setTimeout(r, 500))");
    EXPECT_EQ(uri(), "https://velmora.test/portal");
    EXPECT_EQ(js("return document.title"), "Portal");
}

TEST_F(MainWindow, TheMinimumSizeIsThePages) {
    start_offline();
    // Asks for far less than the minimum. The wait ends once the page is narrower than the default
    // 1200, with a limit of 5, and the page must then measure exactly 600×480.
    gtk_window_resize(window().gtk_window(), 300, 200);
    json page;
    wait_until(
        [&] {
            page = js("return [innerWidth, innerHeight]");
            return page[0].get<int>() < 1200;
        },
        5);
    EXPECT_EQ(page, json({600, 480}));
}

// The name reaches assistive technologies with the page loaded, and the header bar's menu opens
// through them as through a click, without a warning from GTK.
TEST_F(MainWindow, AssistiveTechnologiesNameTheWindowAndOpenItsMenu) {
    start_offline();
    // Both the window and the header bar's Menu button must carry accessible names.
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window().gtk_window()));
    EXPECT_STREQ(atk_object_get_name(accessible), "Omvara");

    GtkWidget* bar = gtk_window_get_titlebar(window().gtk_window());
    ASSERT_TRUE(bar);
    GtkWidget* button = nullptr;
    // Searches the bar's direct children for the tooltip Menu. The plus turns the lambda into a
    // plain function pointer, as the C callback needs, and a later match would overwrite an
    // earlier one.
    gtk_container_foreach(
        GTK_CONTAINER(bar),
        +[](GtkWidget* child, gpointer found) {
            if (g_strcmp0(gtk_widget_get_tooltip_text(child), "Menu") == 0)
                *static_cast<GtkWidget**>(found) = child;
        },
        &button);
    ASSERT_TRUE(button);
    AtkObject* menu_button = gtk_widget_get_accessible(button);
    EXPECT_STREQ(atk_object_get_name(menu_button), "Menu");

    // GTK's warnings go to the standard error stream, past any handler a test could set.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    FILE* log = std::tmpfile();
    dup2(fileno(log), STDERR_FILENO);
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(menu_button), 0));
    GtkWidget* menu = nullptr;
    // Opened means a menu attached to the button is mapped, within a limit of 10.
    const bool opened = wait_until(
        [&] {
            GList* menus = gtk_menu_get_for_attach_widget(button);
            menu = menus ? GTK_WIDGET(menus->data) : nullptr;
            return menu && gtk_widget_get_mapped(menu);
        },
        10);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The file position after the run is its length, so the buffer is sized from ftell, then the
    // file is rewound and read back.
    std::string logged(static_cast<std::size_t>(std::ftell(log)), '\0');
    std::rewind(log);
    logged.resize(std::fread(logged.data(), 1, logged.size(), log));
    std::fclose(log);
    // Both checks come after stderr is restored, so a failure's message reaches the real stream,
    // and any GTK warning shows up in logged.
    ASSERT_TRUE(opened);
    EXPECT_EQ(logged, "");
    // The menu is closed so it does not outlive the test.
    gtk_menu_popdown(GTK_MENU(menu));
}

}  // namespace
}  // namespace omvara::testing
