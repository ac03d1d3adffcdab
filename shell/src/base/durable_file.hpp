#pragma once
// Replacing a file so that a crash or power loss at any moment leaves the old or the new content.
#include <filesystem>
#include <string_view>

#include "base/command_error.hpp"

namespace omvara {

// The new content is in place, but the folder could not be flushed, so a power loss may still
// bring the old content back.
struct FolderNotFlushed : CommandError {
    using CommandError::CommandError;
};

// Writes `bytes` to `temporary` (mode 0600, whatever the umask), flushes it to stable storage,
// renames it over `target` and flushes the folder. Makes the folder private first. Throws
// CommandError with the operating system's description on failure; a failure before the rename
// leaves `target` as it was and removes the temporary file, one after it throws FolderNotFlushed.
void replace_file_durably(const std::filesystem::path& target,
                          const std::filesystem::path& temporary, std::string_view bytes);

// Puts the folder's entries (a rename, a new file) on stable storage. Throws CommandError with
// the operating system's description on failure.
void flush_folder(const std::filesystem::path& folder);

}  // namespace omvara
