#include "app/desktop_actions.hpp"

#include <algorithm>

#include "tray/menu_actions.hpp"
#include "window/sadhna_hotkey.hpp"

namespace omvara {

namespace {

// The menu's and the hotkey's own code does the work, so an action and its menu item never
// differ. An action only ever shows: a launcher's request may come twice, or after the window
// took the focus from it, and must not put the window away then.
constexpr DesktopAction kActions[] = {
    {"open-chamber", "--open-chamber", "OpenChamber",
     "bring the Sadhna Chamber forward (what Control+Shift+S does)", true, bring_chamber_forward},
    {"start-sitting", "--start-sitting", "StartSitting", "start the 60-minute sitting", true,
     [](App& app) { handle_menu_event(app, "start"); }},
    {"bodh-vani", "--bodh-vani", "BodhVani", "show today's Bodh Vani", true,
     [](App& app) { handle_menu_event(app, "bodh"); }},
    {"quit", "--quit", "Quit", "quit the running Omvara (nothing happens when none runs)", false,
     [](App& app) { handle_menu_event(app, "quit"); }},
};

}  // namespace

std::span<const DesktopAction> desktop_actions() {
    return kActions;
}

const DesktopAction* find_desktop_action(std::string_view name) {
    const auto* found = std::ranges::find(kActions, name, &DesktopAction::name);
    return found == std::end(kActions) ? nullptr : found;
}

void run_desktop_action(App& app, std::string_view name) {
    if (const DesktopAction* action = find_desktop_action(name)) action->run(app);
}

std::string desktop_action_command(const std::filesystem::path& executable,
                                   const DesktopAction& action) {
    const std::string path = executable.string();
    const bool plain = std::ranges::all_of(path, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-+").find(c) != std::string_view::npos;
    });
    std::string quoted = "'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return (plain ? path : quoted) + " " + std::string(action.option);
}

}  // namespace omvara
