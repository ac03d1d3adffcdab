/*
 * Checks the tray menu that build_tray_menu makes for the app: the eight entries with their exact
 * ids, labels, enabled flags and separator flags, the tooltip of the "main" tray, and how a
 * set_active_sadhaks call rewrites the count entry. The last test clears the shell's trays first
 * and reaches the count entry through the ActiveCount state, since the shell then shows no menu to
 * read it from.
 */
#include "tray/tray_menu.hpp"

#include "core_fixture.hpp"
#include "tray/active_count.hpp"

namespace omvara::testing {
namespace {

class TrayMenu : public CoreTest {};

TEST_F(TrayMenu, EightEntriesInOrderWithTheirExactCharacters) {
    build_tray_menu(app);
    FakeMenu* menu = shell.tray_menu();
    ASSERT_TRUE(menu);
    std::vector<std::tuple<std::string, std::string, bool, bool>> shown;
    for (const auto& item : menu->items)
        shown.emplace_back(item->entry.id, item->entry.label, item->entry.enabled,
                           item->entry.separator);
    // The count entry starts disabled with a placeholder label. The separator is the only entry
    // with an empty id and an empty label.
    EXPECT_EQ(shown,
              (std::vector<std::tuple<std::string, std::string, bool, bool>>{
                  {"count", "\U0001F7E2 Active Sadhaks in Dhyan: connecting\u2026", false, false},
                  {"start", "\U0001FA94 Start 60-Minute Sadhna", true, false},
                  {"drone", "\U0001F3B5 Toggle 432 Hz Ambient Tanpura", true, false},
                  {"bodh", "\U0001F4D6 Today's Bodh Vani", true, false},
                  {"", "", false, true},
                  {"open", "Open Sanctuary Window", true, false},
                  {"updates", "Check for Updates...", true, false},
                  {"quit", "Quit Omvara", true, false},
              }));
    EXPECT_EQ(shell.trays.at("main").tooltip, "Omvara Mini-Sanctum");
}

TEST_F(TrayMenu, ACountReportRewritesTheFirstLine) {
    build_tray_menu(app);
    // With n = 7 the label says "Sadhaks"; with n = 1 in the last test it says "Sadhak".
    EXPECT_TRUE(local("set_active_sadhaks", {{"n", 7}}).ok);
    EXPECT_EQ(static_cast<FakeMenuItem*>(shell.tray_menu()->item("count"))->entry.label,
              "🟢 7 Active Sadhaks in Dhyan");
}

TEST_F(TrayMenu, WithoutATrayIconTheMenuIsShownNowhereButStillCounts) {
    shell.trays.clear();
    build_tray_menu(app);
    ASSERT_TRUE(app.states.get<ActiveCount>());
    EXPECT_TRUE(local("set_active_sadhaks", {{"n", 1}}).ok);
    EXPECT_EQ(static_cast<FakeMenuItem*>(app.states.get<ActiveCount>()->item.get())->entry.label,
              "🟢 1 Active Sadhak in Dhyan");
}

}  // namespace
}  // namespace omvara::testing
