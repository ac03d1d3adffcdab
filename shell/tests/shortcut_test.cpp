#include "base/shortcut.hpp"

#include <gtest/gtest.h>

#include "window/sadhna_hotkey.hpp"

namespace omvara {
namespace {

TEST(Shortcut, TheSadhnaHotkeyParses) {
    const auto shortcut = parse_shortcut(kSadhnaHotkey);
    ASSERT_TRUE(shortcut);
    EXPECT_TRUE(shortcut->primary && shortcut->shift);
    EXPECT_FALSE(shortcut->control || shortcut->alt || shortcut->super);
    EXPECT_EQ(shortcut->key, "S");
}

TEST(Shortcut, WhatParsesAndWhatDoesNot) {
    const struct {
        const char* text;
        bool parses;
        const char* key;
    } cases[] = {
        {"cmdorctrl+shift+s", true, "S"},
        {"Ctrl+Alt+F12", true, "F12"},
        {"Super+Space", true, "SPACE"},
        {"7", true, "7"},
        {"Shift+F24", true, "F24"},
        {"", false, ""},
        {"Shift+", false, ""},
        {"+S", false, ""},
        {"Shift+Shift+S", false, ""},
        {"Shift+S+T", false, ""},
        {"Hyper+S", false, ""},
        {"Shift+F25", false, ""},
        {"Shift+F0", false, ""},
        {"Shift+F01", false, ""},
        {"Shift+Ä", false, ""},
    };
    for (const auto& c : cases) {
        const auto shortcut = parse_shortcut(c.text);
        EXPECT_EQ(shortcut.has_value(), c.parses) << c.text;
        if (shortcut) {
            EXPECT_EQ(shortcut->key, c.key) << c.text;
        }
    }
}

}  // namespace
}  // namespace omvara
