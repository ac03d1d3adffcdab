#pragma once
// Where the running app is installed, whether it may replace itself there, and the replacement.
#include <filesystem>
#include <stop_token>

namespace omvara {

// Written by the release tool at the top of a release's folder: a folder holding it is the
// app's own, which an update may replace whole.
inline constexpr const char* kReleaseMarker = ".omvara-release";

inline constexpr const char* kDpkgLists = "/var/lib/dpkg/info";

enum class InstallKind {
    Release,         // unpacked from a release archive into a folder the member may write
    PackageManaged,  // owned by dpkg, or a release folder the member cannot write
    Elsewhere,       // a build folder or a shared prefix: never replaced
};

struct Installation {
    InstallKind kind;
    std::filesystem::path root;        // the app's folder, for Release
    std::filesystem::path executable;  // the binary, relative to `root`
};

// The running binary, as the system names it; empty when it cannot tell.
std::filesystem::path running_executable();

// How the binary at `executable` was installed; `dpkg_lists` holds dpkg's "<package>.list" files.
Installation find_installation(const std::filesystem::path& executable,
                               const std::filesystem::path& dpkg_lists = kDpkgLists);

// Unpacks the release `archive` into a staging folder beside the installed one and swaps the two
// by renames, so the installed folder is always the old or the new one whole; the old one is
// removed after the swap (a failure to remove it is logged, the install stands). Throws
// std::runtime_error with the old version left in place when the archive is refused, is not a
// release of this app, or the folders cannot be written; false, with nothing swapped, when `stop`
// was requested before the swap.
bool install_release(const std::filesystem::path& archive, const Installation& installation,
                     std::stop_token stop = {});

}  // namespace omvara
