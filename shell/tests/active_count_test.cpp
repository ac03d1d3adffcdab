/*
 * Checks the tray's active-count label: its wording for unknown, singular and plural counts, that
 * set_active_sadhaks changes the menu item only when the number changes, that rejected arguments
 * leave the remembered number alone, and that nothing is scheduled without a tray.
 */
#include "tray/active_count.hpp"

#include "core_fixture.hpp"
#include "tray/tray_menu.hpp"

namespace omvara::testing {
namespace {

class ActiveCountTest : public CoreTest {
  protected:
    void build_tray() { build_tray_menu(app); }
    CommandReply report(const nlohmann::json& n) { return local("set_active_sadhaks", {{"n", n}}); }
    // Every label the fake count item received, in order; the item exists only after build_tray.
    const std::vector<std::string>& texts() {
        return static_cast<FakeMenuItem*>(shell.tray_menu()->item("count"))->labels_set;
    }
};

TEST(CountLabel, SingularOnlyForOne) {
    EXPECT_EQ(count_label(std::nullopt), "🟢 Active Sadhaks in Dhyan: connecting…");
    EXPECT_EQ(count_label(0), "🟢 0 Active Sadhaks in Dhyan");
    EXPECT_EQ(count_label(1), "🟢 1 Active Sadhak in Dhyan");
    EXPECT_EQ(count_label(2), "🟢 2 Active Sadhaks in Dhyan");
    EXPECT_EQ(count_label(4294967295u), "🟢 4294967295 Active Sadhaks in Dhyan");
    EXPECT_EQ(count_label(std::nullopt), "\U0001F7E2 Active Sadhaks in Dhyan: connecting\u2026");
}

TEST_F(ActiveCountTest, TextChangesOnlyWhenTheNumberDoes) {
    build_tray();
    // Five reports with three changes: each replies null, and only the changes reach the label,
    // one UI task each.
    for (int n : {2, 2, 1, 1, 2}) EXPECT_EQ(report(n).json, "null");
    EXPECT_EQ(texts(), (std::vector<std::string>{"🟢 2 Active Sadhaks in Dhyan",
                                                 "🟢 1 Active Sadhak in Dhyan",
                                                 "🟢 2 Active Sadhaks in Dhyan"}));
    EXPECT_EQ(shell.ui_tasks, 3);
}

TEST_F(ActiveCountTest, RejectedNumbersChangeNothing) {
    build_tray();
    report(5);
    for (const nlohmann::json& n :
         {nlohmann::json(4294967296ull), nlohmann::json(-1), nlohmann::json(2.5)})
        EXPECT_FALSE(report(n).ok) << n;
    // The second 5 is not shown again, so the rejected values in between never replaced the
    // remembered 5.
    report(5);
    EXPECT_EQ(texts(), std::vector<std::string>{"🟢 5 Active Sadhaks in Dhyan"});
}

TEST_F(ActiveCountTest, WithoutTheTrayNothingHappens) {
    EXPECT_EQ(report(3).json, "null");
    EXPECT_EQ(shell.ui_tasks, 0);
}

TEST_F(ActiveCountTest, APoisonedLockStillSetsTheTextButRemembersNothing) {
    build_tray();
    auto state = app.states.get<ActiveCount>();
    EXPECT_THROW(
        state->last_shown.with([](auto&) -> int { throw std::logic_error("failed inside"); }),
        std::logic_error);
    // With the lock poisoned by the throw above, each report still sets the label, so two equal
    // reports give two texts.
    report(3);
    report(3);
    EXPECT_EQ(texts().size(), 2u);
}

}  // namespace
}  // namespace omvara::testing
