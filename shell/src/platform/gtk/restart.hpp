#pragma once
// The entry points' end: a run that an update ended starts the installed binary in its place.
#include <filesystem>

namespace omvara {

// Returns `code`, or for kRestartExitCode executes `executable` in place of this process (same
// process id, same environment); returns 1 only when that cannot be done.
int finish_run(int code, const std::filesystem::path& executable);

}  // namespace omvara
