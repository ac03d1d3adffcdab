/*
 * Parses text such as "Shift+Alt+F5". parse_shortcut splits it at every "+". Each token but the
 * last goes to modifier, which returns the flag to set, and the last goes to key_name.
 */
#include "base/shortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "base/ascii_case.hpp"

namespace omvara {

namespace {

std::optional<std::string> key_name(std::string_view token) {
    const std::string key = ascii_upper(token);
    // A single letter or digit is accepted as is, upper-cased.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key;
    static constexpr std::array<std::string_view, 9> named = {
        "SPACE", "TAB", "ENTER", "ESCAPE", "BACKSPACE", "DELETE", "HOME", "END", "INSERT"};
    if (std::find(named.begin(), named.end(), key) != named.end()) return key;
    // Accepts F1 to F24: two or three characters, all digits after F. The key[1] != '0' test
    // rejects "F01"; "f12" becomes "F12" with number 12.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
        std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const int number = std::stoi(key.substr(1));
        if (number >= 1 && number <= 24 && key[1] != '0') return key;
    }
    return std::nullopt;
}

bool* modifier(Shortcut& shortcut, std::string_view token) {
    const std::string name = ascii_upper(token);
    if (name == "COMMANDORCONTROL" || name == "CMDORCTRL" || name == "COMMANDORCTRL" ||
        name == "CMDORCONTROL")
        return &shortcut.primary;
    if (name == "CONTROL" || name == "CTRL") return &shortcut.control;
    if (name == "SHIFT") return &shortcut.shift;
    if (name == "ALT" || name == "OPTION") return &shortcut.alt;
    if (name == "SUPER" || name == "META" || name == "COMMAND" || name == "CMD")
        return &shortcut.super;
    return nullptr;
}

}  // namespace

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (size_t start = 0;;) {
        const size_t plus = text.find('+', start);
        // Passing npos as the length takes the rest. Empty text or "Ctrl++" yields empty tokens,
        // which no name matches.
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut shortcut;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        bool* flag = modifier(shortcut, tokens[i]);
        // Fails on an unknown modifier or a repeated one. In "Shift+Shift+A", the second Shift
        // finds its flag already set; "Ctrl+Control+A" fails the same way, since both names share
        // one flag.
        if (!flag || *flag) return std::nullopt;
        *flag = true;
    }
    const auto key = key_name(tokens.back());
    if (!key) return std::nullopt;
    shortcut.key = *key;
    return shortcut;
}

}  // namespace omvara
