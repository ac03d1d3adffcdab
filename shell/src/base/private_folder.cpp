/*
 * Makes a folder owned by the effective user with mode 0700, creating missing parents recursively.
 * An existing folder is checked for type and owner, then narrowed to 0700.
 */
#include "base/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/command_error.hpp"

namespace omvara {

void make_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) throw CommandError(os_error(errno));
        const auto parent = folder.parent_path();
        struct stat parent_info {};
        // Recursion happens only when the parent cannot be stat'ed; the parent != folder test
        // stops it at the root, whose parent path is itself.
        if (!parent.empty() && parent != folder && ::stat(parent.c_str(), &parent_info) != 0)
            make_private_folder(parent);
        // EEXIST is accepted when the folder appears after the first stat; the stat that follows
        // checks what is actually there.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw CommandError(os_error(errno));
        if (::stat(folder.c_str(), &info) != 0) throw CommandError(os_error(errno));
    }
    if (!S_ISDIR(info.st_mode)) throw CommandError(os_error(ENOTDIR));
    if (info.st_uid != ::geteuid())
        throw CommandError("it belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
                           std::to_string(::geteuid()));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw CommandError(os_error(errno));
}

}  // namespace omvara
