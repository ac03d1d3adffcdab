#pragma once
// A release folder's launcher entry and icons, installed into the member's data folder, where
// desktops look for them: the copies inside the folder itself stay unseen.
#include <filesystem>
#include <string>
#include <vector>

#include "update/installation.hpp"

namespace omvara {

// A file to put in the member's data folder.
struct LauncherFile {
    std::filesystem::path target;
    std::string bytes;
};

// The release folder's entry, its Exec lines naming the folder's binary by its path, and its
// icons, for the app `app_id`, as they belong under `data_home`. Nothing for an installation
// that is not a release folder. Throws std::runtime_error when the folder holds no entry.
std::vector<LauncherFile> launcher_files(const Installation& installation,
                                         const std::filesystem::path& data_home,
                                         const std::string& app_id);

// Writes each of `files` whose content differs from what is there; true when any was written.
// Throws CommandError when one cannot be written.
bool install_launcher(const std::vector<LauncherFile>& files);

// Removes the app's launcher entry and icons from `data_home`; returns what it removed. Throws
// std::filesystem::filesystem_error when one is there but cannot be removed.
std::vector<std::filesystem::path> uninstall_launcher(const std::filesystem::path& data_home,
                                                      const std::string& app_id);

}  // namespace omvara
