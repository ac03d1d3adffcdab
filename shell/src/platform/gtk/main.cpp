// The product's entry point: everything it needs is compiled in.
#include "gtk_shell.hpp"
#include "installation.hpp"
#include "restart.hpp"
#include "startup.hpp"

int main() {
    // Named before an update can swap the folder it lies in.
    const auto executable = omvara::running_executable();
    int code;
    {
        // Gone before a restart, with its threads, windows and instance name.
        omvara::GtkShell shell;
        code = omvara::run_shell(shell);
    }
    return omvara::finish_run(code, executable);
}
