// What the member hears where the desktop gives the hotkey no key: the command first, the
// notification once per data folder and reason, the standard error at every start.
#include "app/hotkey_notice.hpp"

#include "app/desktop_actions.hpp"
#include "app/startup.hpp"
#include "core_fixture.hpp"
#include "update/installation.hpp"

namespace omvara::testing {
namespace {

class HotkeyNotice : public CoreTest {
  protected:
    HotkeyNotice() { compose(app); }

    // The lines written to the standard error while the desktop reports `why`.
    std::string report(HotkeyShortfall why) {
        ::testing::internal::CaptureStderr();
        shell.hotkey_unavailable(why);
        return ::testing::internal::GetCapturedStderr();
    }

    const std::string command =
        desktop_action_command(running_executable(), *find_desktop_action("open-chamber"));
};

TEST_F(HotkeyNotice, NamesTheCommandFirstAndIsGivenOncePerReason) {
    const struct {
        HotkeyShortfall why;
        size_t notifications;  // in all, after this report
    } reports[] = {
        {HotkeyShortfall::NotGranted, 1},
        {HotkeyShortfall::NotGranted, 1},
        {HotkeyShortfall::NotAssigned, 2},  // a new reason: the member must hear what to do now
        {HotkeyShortfall::NotAssigned, 2},
    };
    for (const auto& r : reports) {
        const std::string err = report(r.why);
        EXPECT_TRUE(err.ends_with(": " + command + "\n")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        ASSERT_EQ(shell.notifications.size(), r.notifications);
        EXPECT_TRUE(shell.notifications.back().body.starts_with(command + "\n"));
    }
    EXPECT_EQ(std::filesystem::status(*shell.data_folder / kHotkeyNoticeFile).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(HotkeyNotice, TellsWhereAKeyIsAssignedOnTheDesktopThatAsks) {
    ::testing::internal::CaptureStderr();
    tell_hotkey_unavailable(app, HotkeyShortfall::NotAssigned, Desktop::Kde);
    tell_hotkey_unavailable(app, HotkeyShortfall::NotAssigned, Desktop::Unknown);  // recorded
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(shell.notifications.size(), 1u);
    EXPECT_NE(shell.notifications[0].body.find("System Settings"), std::string::npos);
}

// Nowhere to keep the record: better told at every start than never.
TEST_F(HotkeyNotice, WithoutAWritableDataFolderItIsGivenEachTimeAndSaysWhy) {
    write_text(*shell.data_folder, "a file where the folder should be");
    for (size_t times = 1; times <= 2; ++times) {
        const std::string err = report(HotkeyShortfall::NotGranted);
        EXPECT_NE(err.find("could not be recorded"), std::string::npos) << err;
        EXPECT_EQ(shell.notifications.size(), times);
    }
}

}  // namespace
}  // namespace omvara::testing
