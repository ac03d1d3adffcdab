// In-process tests of the GTK backend: the scratch home must exist before GLib reads its folders,
// and the session bus, with a tray host on it (closing the window hides it then), before GLib
// connects to one.
#include <gtest/gtest.h>

#include "private_desktop.hpp"
#include "web_view_fixture.hpp"

int main(int argc, char** argv) {
    omvara::testing::WebViewEnvironment::home();
    omvara::testing::PrivateDesktop desktop({"--services", "watcher,notifications"});
    g_setenv("DBUS_SESSION_BUS_ADDRESS", desktop.address().c_str(), TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(omvara::testing::WebViewEnvironment::home(), ignored);
    return failed;
}
