// The product's entry point: everything it needs is compiled in.
#include "../../lib/startup.hpp"
#include "gtk_shell.hpp"

int main() {
    omvara::GtkShell shell;
    return omvara::run_shell(shell);
}
