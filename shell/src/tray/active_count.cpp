/*
 * Sets the tray's count label, skipping repeats: the last shown count is kept in last_shown, and
 * only a changed count posts a new label to the UI thread.
 */
#include "tray/active_count.hpp"

namespace omvara {

std::string count_label(std::optional<std::uint32_t> count) {
    if (!count) return "🟢 Active Sadhaks in Dhyan: connecting…";
    if (*count == 1) return "🟢 1 Active Sadhak in Dhyan";
    return "🟢 " + std::to_string(*count) + " Active Sadhaks in Dhyan";
}

void set_active_sadhaks(App& app, std::uint32_t n) {
    auto state = app.states.get<ActiveCount>();
    // Nothing happens when no ActiveCount state is registered.
    if (!state) return;
    bool unchanged = false;
    state->last_shown.try_with([&](std::optional<std::uint32_t>& last) {
        unchanged = last == n;
        last = n;
    });
    if (unchanged) return;
    const std::string label = count_label(n);
    // The state pointer is copied into the task, keeping the item alive until it runs.
    app.shell.run_on_ui_thread([state, label] { state->item->set_label(label); });
}

}  // namespace omvara
