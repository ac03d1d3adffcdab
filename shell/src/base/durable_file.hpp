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

// Private: what the member keeps in the app, a file 0600 in a folder 0700. Shared: what the
// desktop reads from the member's folders (launcher entries, icons), a file 0644 in a folder made
// as the umask allows, whose mode an existing folder keeps.
enum class FileAccess { Private, Shared };

// Writes `bytes` to `temporary` (mode as `access` says, whatever the umask), flushes it to stable
// storage, renames it over `target` and flushes the folder. Makes the folder first. Throws
// CommandError with the operating system's description on failure; a failure before the rename
// leaves `target` as it was and removes the temporary file, one after it throws FolderNotFlushed.
void replace_file_durably(const std::filesystem::path& target,
                          const std::filesystem::path& temporary, std::string_view bytes,
                          FileAccess access = FileAccess::Private);

// Puts the folder's entries (a rename, a new file) on stable storage. Throws CommandError with
// the operating system's description on failure.
void flush_folder(const std::filesystem::path& folder);

}  // namespace omvara
