#pragma once
// ASCII case folding for names that are compared without regard to case (keys, desktops).
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace omvara {

inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

}  // namespace omvara
