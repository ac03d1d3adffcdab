/*
 * Turns the arguments after the program name into a CommandLine. Help and version are answered
 * here with exit code 0, and an unknown option or more than one argument is refused with exit code
 * 2 and a hint on the error stream; the remaining options say how the start should go. The desktop
 * actions' table supplies both the usage lines and the options that are matched, so the two cannot
 * drift apart.
 */
#include "app/command_line.hpp"

#include <iostream>

#include "app/desktop_actions.hpp"
#include "tray/login_item.hpp"

namespace omvara {

namespace {

constexpr int kUsageError = 2;
constexpr const char* kUninstallLauncherOption = "--uninstall-launcher";

std::string padded(std::string_view option) {
    std::string text = "  " + std::string(option);
    // Indents by two and pads to 20 columns so descriptions line up under the 20-space
    // continuation lines. "--help" becomes 8 characters and is padded to 20; "
    // --uninstall-launcher" is 21, so it takes 23 with two trailing spaces.
    text.resize(std::max<size_t>(text.size() + 2, 20), ' ');
    return text;
}

}  // namespace

std::string usage_text() {
    std::string text =
        "Usage: omvara [OPTION]\n"
        "The desktop companion of the Velmora sanctuary. With no option it starts, or brings\n"
        "the running Omvara's window forward.\n"
        "\n"
        "Actions, carried out by the running Omvara (started first where needed):\n";
    for (const auto& action : desktop_actions())
        text += padded(action.option) + std::string(action.description) + "\n";
    text +=
        "\n"
        "Other options:\n" +
        padded(kBackgroundOption) +
        "start with the window out of the way, in the tray where there is one\n"
        "                    (how Start at Login starts Omvara)\n" +
        padded(kUninstallLauncherOption) +
        "remove the launcher entry, icons and Start at Login entry that\n"
        "                    Omvara put in your home folder, and exit\n" +
        padded("--help") + "show this help and exit\n" + padded("--version") +
        "show the version and exit\n"
        "\n"
        "Without a tray or a global shortcut on the desktop, bind a key to\n"
        "'omvara --open-chamber' where the desktop allows.\n";
    return text;
}

CommandLine read_command_line(const std::vector<std::string>& args, const std::string& version,
                              std::ostream& out, std::ostream& err) {
    auto refuse = [&err](const std::string& why) {
        err << "omvara: " << why << "\nTry 'omvara --help' for more information.\n";
        return CommandLine{kUsageError, {}, false};
    };
    // Checked before the empty case, so two options are refused even when each alone would be
    // valid.
    if (args.size() > 1) return refuse("one option at a time");
    // No argument means a plain start, with every field at its default.
    if (args.empty()) return {};
    const std::string& arg = args.front();
    if (arg == "--version") {
        out << "omvara " << version << "\n";
        return {0, {}, false};
    }
    if (arg == "--help") {
        out << usage_text();
        return {0, {}, false};
    }
    // start_if_none stays true here: this still starts the app, only with the window out of the
    // way.
    if (arg == kBackgroundOption) return {.in_background = true};
    // With start_if_none false, no app is started for this option.
    if (arg == kUninstallLauncherOption)
        return {.start_if_none = false, .uninstall_launcher = true};
    // An action leaves exit_code empty and carries the action's name rather than its option;
    // start_if_none copies the action's starts_app.
    for (const auto& action : desktop_actions())
        if (arg == action.option)
            return {std::nullopt, std::string(action.name), action.starts_app};
    return refuse("unknown option '" + arg + "'");
}

CommandLine read_command_line(int argc, char** argv, const std::string& version) {
    return read_command_line(std::vector<std::string>(argv + 1, argv + argc), version, std::cout,
                             std::cerr);
}

}  // namespace omvara
