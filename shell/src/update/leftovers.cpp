/*
 * Finds and removes what an earlier updater run left behind, and lets a running one protect what
 * it is making. leftover_kinds lists where to look and by what prefix; sweep_leftovers walks each
 * folder and removes only entries whose name, owner, type and lock all match. HeldInUse takes the
 * exclusive flock that the sweep tests for, so a run's fresh files survive a sweep started by
 * another run while the holder lives.
 */
#include "update/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace omvara {

namespace {

namespace fs = std::filesystem;

// Names are prefix plus exactly these many characters, as the temporary-name calls produce them.
constexpr std::size_t kRandomPart = 6;  // mkstemp's and mkdtemp's "XXXXXX"

// For prefix "omvara-release-", "omvara-release-a1B2c3" matches; a seventh character, or a '.'
// among the six, does not.
bool named_like(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kRandomPart || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

// Ours: of this user, of the kind's type (never followed through a link), and not held.
bool is_own(const fs::path& path, bool is_folder) {
    // lstat describes the entry itself, so a link named like a leftover is judged as a link and
    // fails both type tests.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
    if (is_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    // O_NOFOLLOW keeps a link swapped in after the lstat from being opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // A run holding the entry has it locked exclusively, so this non-blocking attempt fails and
    // the entry is left; on success the lock goes with the close.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

// For a release root "/opt/omvara", the staging folders are "/opt/.omvara-update-XXXXXX" and
// downloads "/opt/.omvara-download-XXXXXX"; the temporary-folder kind is listed for every
// installation.
std::vector<LeftoverKind> leftover_kinds(const Installation& installation,
                                         const fs::path& temp_folder) {
    std::vector<LeftoverKind> kinds{{temp_folder, "omvara-release-", false}};
    if (installation.kind == InstallKind::Release) {
        const fs::path beside = installation.root.parent_path();
        const std::string name = "." + installation.root.filename().string();
        kinds.push_back({beside, name + "-update-", true});
        kinds.push_back({beside, name + "-download-", false});
    }
    return kinds;
}

std::vector<std::string> sweep_leftovers(const std::vector<LeftoverKind>& kinds) {
    std::vector<std::string> problems;
    for (const auto& kind : kinds) {
        std::error_code error;
        // A folder that cannot be read, or is missing, ends its loop with nothing reported; only
        // removals that fail become problems.
        for (fs::directory_iterator it(kind.folder, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path path = it->path();
            if (!named_like(path.filename().string(), kind.prefix) || !is_own(path, kind.is_folder))
                continue;
            std::error_code removing;
            // remove_all takes a staging folder with its contents.
            fs::remove_all(path, removing);
            if (removing)
                problems.push_back("could not remove " + path.string() +
                                   " left by an earlier run: " + removing.message());
        }
    }
    return problems;
}

HeldInUse::HeldInUse(const fs::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    // The lock's result is not checked; it lasts until the destructor closes the descriptor. When
    // the open fails, fd_ is negative and nothing is held.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);  // it was made just now: no one else holds it
}

HeldInUse::~HeldInUse() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace omvara
