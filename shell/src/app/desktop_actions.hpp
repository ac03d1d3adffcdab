#pragma once
// What the launcher entry's actions, and the command line that carries them, ask of the running
// app: the same doors as the tray menu and the hotkey, reachable on a desktop with neither.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/app.hpp"

namespace omvara {

struct DesktopAction {
    std::string_view name;         // what the single-instance channel carries
    std::string_view option;       // the command-line option, "--" + name
    std::string_view desktop_id;   // the launcher entry's action id
    std::string_view description;  // for --help
    bool starts_app;               // false: with no app running, nothing happens
    void (*run)(App&);
};

std::span<const DesktopAction> desktop_actions();

// Nothing for a name no action has.
const DesktopAction* find_desktop_action(std::string_view name);

// Carries out the action on the UI thread; an unknown name does nothing.
void run_desktop_action(App& app, std::string_view name);

// The shell command that carries out `action` with the program at `executable`, quoted for a
// shell where it needs to be.
std::string desktop_action_command(const std::filesystem::path& executable,
                                   const DesktopAction& action);

}  // namespace omvara
