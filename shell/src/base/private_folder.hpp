#pragma once
// Folders that hold what the member gives the app: theirs alone, whatever the umask.
#include <filesystem>

namespace omvara {

// Creates `folder` and any missing parents with mode 0700, and narrows an existing `folder` to
// 0700 (an earlier version made it 0755). Throws CommandError when it cannot be made, is there but
// not a folder, or belongs to another user, whose folder would hand them what is kept in it.
void make_private_folder(const std::filesystem::path& folder);

}  // namespace omvara
