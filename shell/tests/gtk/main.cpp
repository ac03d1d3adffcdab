// In-process tests of the GTK backend: the scratch home must exist before GLib reads its folders.
#include <gtest/gtest.h>

#include "web_view_fixture.hpp"

int main(int argc, char** argv) {
    omvara::testing::WebViewEnvironment::home();
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(omvara::testing::WebViewEnvironment::home(), ignored);
    return failed;
}
