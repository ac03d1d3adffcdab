/*
 * Finds a folder for the single-instance channel: first <runtime>/<app_id>, when the runtime
 * folder itself passes the privacy check, then <cache>/<app_id>. Each candidate is created through
 * make_private_folder, opened as an O_PATH descriptor that does not follow a final link, and
 * checked with fstat on that same descriptor, so the folder that was checked is the one kept.
 * Every refusal becomes one line on `notes`. The kept descriptor is reached afterwards through
 * /proc/self/fd paths.
 */
#include "platform/gtk/instance_folder_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/command_error.hpp"
#include "base/private_folder.hpp"

namespace omvara {

namespace {

void refuse(const std::filesystem::path& folder, const std::string& why, std::ostream& notes) {
    notes << "omvara: " << folder.string() << " is not used for the instance channel: " << why
          << std::endl;
}

// A link at the end of `path` is opened as the link itself, so that it is refused.
std::optional<InstanceFolder> open_private(const std::filesystem::path& path, std::ostream& notes) {
    // O_PATH needs no read permission on the folder; O_NOFOLLOW opens a final link itself, which
    // fstat then reports as a link.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuse(path, os_error(errno), notes);
        return std::nullopt;
    }
    // Owned before the check, so a refused descriptor is closed on return.
    InstanceFolder folder(fd);
    if (const auto why = why_not_private(fd)) {
        refuse(path, *why, notes);
        return std::nullopt;
    }
    return folder;
}

// The runtime folder itself may be reached through a link; what it leads to must be private.
bool runtime_is_private(const char* runtime, std::ostream& notes) {
    const std::filesystem::path base(runtime);
    const std::filesystem::path named = "XDG_RUNTIME_DIR " + base.string();
    if (!base.is_absolute()) {
        refuse(named, "it is not an absolute path", notes);
        return false;
    }
    // Without O_NOFOLLOW, so a link is followed and its target is what gets checked.
    const int fd = ::open(runtime, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        refuse(named, os_error(errno), notes);
        return false;
    }
    const auto why = why_not_private(fd);
    ::close(fd);
    if (why) refuse(named, *why, notes);
    return !why;
}

std::optional<InstanceFolder> made_private(const std::filesystem::path& path, std::ostream& notes) {
    try {
        make_private_folder(path);
    } catch (const CommandError& e) {
        refuse(path, e.what(), notes);
        return std::nullopt;
    }
    return open_private(path, notes);
}

}  // namespace

InstanceFolder::~InstanceFolder() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceFolder::InstanceFolder(InstanceFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

std::string InstanceFolder::entry(const std::string& name) const {
    // For fd 7 and name "sock" this gives "/proc/self/fd/7/sock".
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

std::optional<std::string> why_not_private(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_error(errno);
    if (S_ISLNK(info.st_mode)) return "it is a link";
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != ::geteuid())
        return "it belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
               std::to_string(::geteuid());
    // 077 covers the group and other bits; a folder with mode 0755 is refused as "its mode 0755
    // lets others in".
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
        return std::string("its mode ") + mode + " lets others in";
    }
    return std::nullopt;
}

std::optional<InstanceFolder> instance_folder(const char* runtime,
                                              const std::filesystem::path& cache,
                                              const std::string& app_id, std::ostream& notes) {
    // Falls back to the cache when runtime is unset or empty, is not private, or its subfolder
    // cannot be had.
    if (runtime && *runtime && runtime_is_private(runtime, notes))
        if (auto folder = made_private(std::filesystem::path(runtime) / app_id, notes))
            return folder;
    if (cache.empty() || !cache.is_absolute()) return std::nullopt;
    return made_private(cache / app_id, notes);
}

}  // namespace omvara
