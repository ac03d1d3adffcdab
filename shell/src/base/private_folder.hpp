#pragma once
// Folders that hold what the member gives the app: theirs alone, whatever the umask.
#include <filesystem>

namespace omvara {

// Creates `folder` and any missing parents with mode 0700, and narrows an existing `folder` of
// the member's own to 0700 (an earlier version made it 0755). Throws CommandError with the
// operating system's description when it cannot be made, or is there but not a folder.
void make_private_folder(const std::filesystem::path& folder);

}  // namespace omvara
