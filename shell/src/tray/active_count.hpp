#pragma once
// How many members meditate right now, as the bridge script reports it, shown in the tray.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/app.hpp"
#include "base/guarded.hpp"

namespace omvara {

struct ActiveCount {
    std::shared_ptr<MenuItem> item;  // the tray's count item; its text is set on the UI thread
    Guarded<std::optional<std::uint32_t>> last_shown;
};

// The count item's text; nothing reported yet reads as "connecting…".
std::string count_label(std::optional<std::uint32_t> count);

void set_active_sadhaks(App& app, std::uint32_t n);

}  // namespace omvara
