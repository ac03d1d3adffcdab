/*
 * Builds the files that put the app in the member's launcher from a release folder's share tree:
 * its desktop entry, with each Exec line pointed at this copy's binary, and its hicolor icons.
 * Each file is mapped to the same relative place under `data_home`. install_launcher writes only
 * the files whose bytes differ. uninstall_launcher removes the entry and the icons it finds there.
 */
#include "update/launcher_entry.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/durable_file.hpp"
#include "update/desktop_exec.hpp"

namespace omvara {

namespace {

namespace fs = std::filesystem;

const fs::path kEntries = "applications";
const fs::path kIcons = fs::path("icons") / "hicolor";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each Exec line starts the program at `program` in place of the one it names.
std::string with_program(const std::string& entry, const std::string& program) {
    constexpr std::string_view kExec = "Exec=";
    std::istringstream lines(entry);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kExec))
            line.replace(kExec.size(), std::min(line.find(' '), line.size()) - kExec.size(),
                         program);
        // Every line, the last included, ends with a newline in the result.
        result += line + "\n";
    }
    return result;
}

// The app's icons in one icon theme folder: <size>/apps/<app id>.<extension>.
std::vector<fs::path> icons_in(const fs::path& theme, const std::string& app_id) {
    std::vector<fs::path> icons;
    std::error_code error;
    for (fs::directory_iterator size(theme, error), end; !error && size != end;
         size.increment(error)) {
        const fs::path apps = size->path() / "apps";
        for (fs::directory_iterator icon(apps, error), last; !error && icon != last;
             icon.increment(error))
            if (icon->path().stem() == app_id) icons.push_back(icon->path());
        // Both loops share `error`, so it is cleared here; otherwise a size folder without apps
        // would end the outer scan.
        error.clear();
    }
    return icons;
}

}  // namespace

std::vector<LauncherFile> launcher_files(const Installation& installation,
                                         const fs::path& data_home, const std::string& app_id) {
    // Package-managed and other installs have no root, so nothing is installed for them.
    if (installation.root.empty()) return {};
    const fs::path share = installation.root / "share";
    const fs::path entry = share / kEntries / (app_id + ".desktop");
    if (!fs::is_regular_file(entry))
        throw std::runtime_error("the release folder has no launcher entry " + entry.string());
    // The full path is used because a release folder's binary need not be on the PATH.
    const std::string program = desktop_exec_program(installation.root / installation.executable);
    std::vector<LauncherFile> files{
        {data_home / kEntries / entry.filename(), with_program(read_file(entry), program)}};
    for (const auto& icon : icons_in(share / kIcons, app_id))
        files.push_back({data_home / kIcons / fs::relative(icon, share / kIcons), read_file(icon)});
    return files;
}

bool install_launcher(const std::vector<LauncherFile>& files) {
    bool wrote = false;
    for (const auto& file : files) {
        // Files already holding the same bytes are skipped, so the result tells whether anything
        // changed.
        if (fs::is_regular_file(file.target) && read_file(file.target) == file.bytes) continue;
        fs::path temporary = file.target;
        temporary += ".new";
        replace_file_durably(file.target, temporary, file.bytes, FileAccess::Shared);
        wrote = true;
    }
    return wrote;
}

std::vector<fs::path> uninstall_launcher(const fs::path& data_home, const std::string& app_id) {
    std::vector<fs::path> found = icons_in(data_home / kIcons, app_id);
    // The entry goes first; fs::remove returns false for an absent path, so only files that
    // existed are reported.
    found.insert(found.begin(), data_home / kEntries / (app_id + ".desktop"));
    std::vector<fs::path> removed;
    for (const auto& path : found)
        if (fs::remove(path)) removed.push_back(path);
    return removed;
}

}  // namespace omvara
