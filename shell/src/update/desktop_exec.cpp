/*
 * Turns a path into one argument of a desktop entry's Exec value, in two layers: Exec quoting and
 * escaping first, then the string escapes of the file itself. program_to_start chooses between the
 * bare file name and the full path.
 */
#include "update/desktop_exec.hpp"

#include <string_view>

namespace omvara {

std::string desktop_exec_program(const std::filesystem::path& program) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    constexpr std::string_view kEscapedInQuotes = "\"`$\\";
    std::string argument;
    bool quoted = false;
    for (const char c : program.string()) {
        // One reserved character quotes the whole argument; every character that gets a backslash
        // is itself reserved, so escapes appear only inside quotes.
        quoted = quoted || kReserved.find(c) != std::string_view::npos;
        if (kEscapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
        // A '%' is doubled whether quoted or not, since Exec reads '%' as a field code.
        argument += c == '%' ? std::string("%%") : std::string(1, c);
    }
    if (quoted) argument = '"' + argument + '"';
    // The value is a string of the file, whose own escapes come on top.
    std::string value;
    // For example, "$" becomes "\$" in the first layer and "\\$" here, inside the quotes.
    for (const char c : argument) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return value;
}

std::string program_to_start(const Installation& installation,
                             const std::filesystem::path& executable) {
    // Only a dpkg-owned binary, which has no root, starts by name; an unwritable release folder
    // keeps its full path.
    const bool by_name =
        installation.kind == InstallKind::PackageManaged && installation.root.empty();
    return desktop_exec_program(by_name ? executable.filename() : executable);
}

}  // namespace omvara
