/*
 * Classifies the running binary as dpkg-owned, as a release folder it may replace, or as anything
 * else. It replaces a release folder by unpacking into a hidden staging folder beside it and
 * swapping the two. install_release works in this order: staging folder, unpack, check the single
 * top folder, check it is a release, last stop check, swap, then remove the old version. Up to the
 * swap a failure leaves the installed folder untouched. The staging folder sits in the same parent
 * as the root, so the renames stay on one file system.
 */
#include "update/installation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "update/leftovers.hpp"
#include "update/unpack.hpp"

namespace omvara {

namespace {

namespace fs = std::filesystem;

bool dpkg_owns(const fs::path& file, const fs::path& dpkg_lists) {
    std::error_code error;
    // Any error, including an unreadable lists folder, ends the scan and counts as not owned.
    for (fs::directory_iterator it(dpkg_lists, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() != ".list") continue;
        std::ifstream list(it->path());
        // A plain text comparison of whole lines, so the path must be spelled as dpkg's list
        // spells it.
        for (std::string line; std::getline(list, line);)
            if (line == file.native()) return true;
    }
    return false;
}

bool writable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

fs::path make_staging_folder(const fs::path& root) {
    // For example, root /opt/omvara gives /opt/.omvara-update-XXXXXX, whose X's mkdtemp replaces
    // in place.
    std::string pattern =
        (root.parent_path() / ("." + root.filename().string() + "-update-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "staging folder");
    return pattern;
}

// The single folder at the top of an unpacked release.
fs::path top_folder(const fs::path& staging) {
    std::vector<fs::directory_entry> entries(fs::directory_iterator(staging), {});
    // is_directory follows symlinks, so the is_symlink test also rejects a link to a folder.
    if (entries.size() != 1 || !entries[0].is_directory() || entries[0].is_symlink())
        throw std::runtime_error("the archive's top level is not one folder");
    return entries[0].path();
}

void check_is_release(const fs::path& folder, const fs::path& executable) {
    // symlink_status does not follow links, so a symlink in place of the binary is refused.
    const auto binary = fs::symlink_status(folder / executable);
    if (!fs::is_regular_file(binary) || !fs::exists(folder / kReleaseMarker))
        throw std::runtime_error("the archive holds no release of this app");
}

// Exchanges the two folders in one step where the file system can; else by two renames, undone
// when the second fails.
void swap_folders(const fs::path& fresh, const fs::path& installed, const fs::path& staging) {
    // RENAME_EXCHANGE swaps both in one step; afterwards `fresh` names the old version inside the
    // staging folder.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0)
        return;
    // These errors mean the exchange is unsupported here; any other error is real and ends the
    // install.
    if (errno != EINVAL && errno != ENOSYS)
        throw std::system_error(errno, std::generic_category(), "swapping the app's folder");
    const fs::path previous = staging / "previous";
    // If this rename throws, nothing has moved yet.
    fs::rename(installed, previous);
    std::error_code error;
    fs::rename(fresh, installed, error);
    if (!error) return;
    // Puts the old version back; if this also fails, the root is missing and the old version stays
    // in staging.
    fs::rename(previous, installed);
    throw std::system_error(error, "putting the new folder in place");
}

}  // namespace

fs::path running_executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

Installation find_installation(const fs::path& executable, const fs::path& dpkg_lists) {
    if (executable.empty()) return {InstallKind::Elsewhere, {}, {}};
    // Checked first, so a dpkg-owned binary counts as package-managed even inside a marked folder.
    if (dpkg_owns(executable, dpkg_lists)) return {InstallKind::PackageManaged, {}, {}};
    const fs::path bin = executable.parent_path();
    const fs::path root = bin.parent_path();
    // Expects <root>/bin/<binary> with the marker at root; /opt/omvara/bin/omvara gives root
    // /opt/omvara and executable bin/omvara.
    if (bin.filename() != "bin" || !fs::exists(root / kReleaseMarker))
        return {InstallKind::Elsewhere, {}, {}};
    const fs::path relative = fs::path("bin") / executable.filename();
    // Both must be writable: the swap renames the root inside its parent, and the staging folder
    // is made there.
    if (!writable(root) || !writable(root.parent_path()))
        return {InstallKind::PackageManaged, root, relative};
    return {InstallKind::Release, root, relative};
}

bool install_release(const fs::path& archive, const Installation& installation,
                     std::stop_token stop) {
    if (installation.kind != InstallKind::Release)
        throw std::runtime_error("this installation is not replaced by updates");
    const fs::path staging = make_staging_folder(installation.root);
    const HeldInUse held(staging);
    try {
        unpack_release(archive, staging);
        const fs::path fresh = top_folder(staging);
        check_is_release(fresh, installation.executable);
        // The last point at which a stop is honoured; after the swap there is no way back.
        if (stop.stop_requested()) {
            fs::remove_all(staging);
            return false;
        }
        swap_folders(fresh, installation.root, staging);
    } catch (...) {
        // Unless a failed swap left the old version in the staging folder.
        std::error_code ignored;
        // A missing root means the fallback swap failed halfway, so the staging folder still holds
        // the old version and is kept.
        if (fs::exists(installation.root)) fs::remove_all(staging, ignored);
        throw;
    }
    // The old version now sits in the staging folder; left there, it only takes space.
    std::error_code error;
    fs::remove_all(staging, error);
    if (error)
        std::cerr << "omvara: the previous version's folder " << staging.string()
                  << " could not be removed: " << error.message() << std::endl;
    return true;
}

}  // namespace omvara
