// The product's entry point: everything it needs is compiled in.
#include "gtk_shell.hpp"
#include "startup.hpp"

int main() {
    omvara::GtkShell shell;
    return omvara::run_shell(shell);
}
