// The product's entry point: everything it needs is compiled in; the command line only names a
// desktop action, a start in the background or the launcher's removal.
#include <iostream>

#include "app/command_line.hpp"
#include "app/startup.hpp"
#include "app/uninstall_launcher.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/restart.hpp"
#include "update/installation.hpp"

int main(int argc, char** argv) {
    const auto command = omvara::read_command_line(argc, argv, omvara::context().identity.version);
    if (command.exit_code) return *command.exit_code;
    if (command.uninstall_launcher)
        return omvara::run_uninstall_launcher(g_get_user_data_dir(), g_get_user_config_dir(),
                                              omvara::context().identity, std::cout, std::cerr);
    // Named before an update can swap the folder it lies in.
    const auto executable = omvara::running_executable();
    int code;
    {
        // Gone before a restart, with its threads, windows and instance name.
        omvara::GtkShell shell;
        shell.launch_with(command.action, command.start_if_none);
        code =
            omvara::run_shell(shell, omvara::context(), {.in_background = command.in_background});
    }
    return omvara::finish_run(code, executable);
}
