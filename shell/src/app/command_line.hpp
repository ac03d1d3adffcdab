#pragma once
// The command line: --version, --help, the desktop actions, --background and
// --uninstall-launcher; anything else is refused. Read before any display is opened, so it
// answers on a machine without one.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace omvara {

struct CommandLine {
    std::optional<int> exit_code = std::nullopt;  // set when the process ends here, having answered
    std::string action = {};          // the desktop action to carry out; empty for a plain start
    bool start_if_none = true;        // false: with no app running, the action needs none started
    bool in_background = false;       // a start at login: the window waits out of the way
    bool uninstall_launcher = false;  // remove what the app put in the desktop's folders, and end
};

// `argv` as main has it, program name first.
CommandLine read_command_line(int argc, char** argv, const std::string& version);

// `args` without the program's own name. Writes the answer to `out` or the error to `err`.
CommandLine read_command_line(const std::vector<std::string>& args, const std::string& version,
                              std::ostream& out, std::ostream& err);

// The usage that --help prints; help2man makes the manual page from it.
std::string usage_text();

}  // namespace omvara
