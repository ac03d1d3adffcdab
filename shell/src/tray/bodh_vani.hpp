#pragma once
// Bodh Vani: one short reflection a day, the same for every member on the same UTC day.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.hpp"

namespace omvara {

struct Reflection {
    std::string theme;
    std::string text;
};

struct Bodh {
    std::string attribution;
    std::vector<Reflection> reflections;
};

// Nothing when the document is not JSON, lacks a required key or names a key twice.
std::optional<Bodh> read_bodh(std::string_view document);

// The day's notification at `unix_seconds`; nothing for an unreadable document, an empty list
// or a clock before 1970.
std::optional<Notification> bodh_vani_for(std::string_view document, std::int64_t unix_seconds);

// Shows today's reflection from the compiled-in document. Never held back by the Focus Shield.
void show_bodh_vani(App& app);

}  // namespace omvara
