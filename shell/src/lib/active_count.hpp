#pragma once
// How many members meditate right now, as the bridge script reports it, shown in the tray.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app.hpp"
#include "guarded.hpp"

namespace omvara {

struct ActiveCount {
    // Sets the text of the tray's count item; called on the user-interface thread.
    std::function<void(const std::string&)> set_item_text;
    Guarded<std::optional<std::uint32_t>> last_shown;
};

// The count item's text; nothing reported yet reads as "connecting…".
std::string count_label(std::optional<std::uint32_t> count);

void set_active_sadhaks(App& app, std::uint32_t n);

}  // namespace omvara
