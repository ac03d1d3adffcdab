/*
 * Ends a run, replacing this process with the installed binary when the exit code asks for a
 * restart.
 */
#include "platform/gtk/restart.hpp"

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "base/window_shell.hpp"

namespace omvara {

int finish_run(int code, const std::filesystem::path& executable) {
    if (code != kRestartExitCode) return code;
    // The new process gets only its path as argv[0], no other arguments.
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    ::execv(executable.c_str(), argv);
    // execv returns only when it failed, so reaching this line means the restart did not happen.
    std::cerr << "cannot start the updated Omvara at " << executable << ": " << std::strerror(errno)
              << std::endl;
    return 1;
}

}  // namespace omvara
