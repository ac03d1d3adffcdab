/*
 * Decides whether only the effective user could change what a program path runs. It walks the
 * chain of symbolic links, checking the folder of each step before following it, then checks the
 * file the chain ends at. Each check reads the owner and the group and other write bits, and the
 * first one that fails gives the reason.
 */
#include "shield/members_alone.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/command_error.hpp"

namespace omvara {

namespace {

// As many as the kernel follows in one path.
constexpr int kMostLinks = 40;

std::optional<std::string> why_not_own(const std::filesystem::path& path, const char* what) {
    const std::string named = std::string(what) + " " + path.string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return named + ": " + os_error(errno);
    if (info.st_uid != ::geteuid())
        return named + " belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
               std::to_string(::geteuid());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return named + " can be written by its group or by others";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> why_not_members_alone(const std::filesystem::path& program) {
    auto path = program;
    // The count stops a cycle, such as a link that names itself: forty links are followed, and the
    // forty-first found is refused.
    for (int links = 0;; ++links) {
        // Whoever may write a folder may put another file or link under the same name.
        if (auto why = why_not_own(path.parent_path(), "the folder")) return why;
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error)) break;
        if (links == kMostLinks) return path.string() + " leads through too many links";
        const auto target = std::filesystem::read_symlink(path, error);
        if (error) return path.string() + ": " + error.message();
        // A relative target is read from the link's own folder, so a link /a/b that names ../c
        // leads to /a/../c, whose folder the next round checks.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return why_not_own(path, "the file");
}

}  // namespace omvara
