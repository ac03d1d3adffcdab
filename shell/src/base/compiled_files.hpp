#pragma once
// Files of the shell's own compiled into the program (the pages' assets have their own table).
#include <span>
#include <string_view>

namespace omvara::compiled {

extern const std::span<const unsigned char> tray_icon_png;    // 32 x 32, on a cream ground
extern const std::span<const unsigned char> window_icon_png;  // 32 x 32
// The same picture at the sizes desktops draw it at, on a cream ground.
extern const std::span<const unsigned char> icon_22_png;
extern const std::span<const unsigned char> icon_48_png;
extern const std::span<const unsigned char> icon_64_png;
extern const std::span<const unsigned char> icon_128_png;
extern const std::span<const unsigned char> bodh_vani_json;  // the daily reflections

inline std::string_view text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace omvara::compiled
