/*
 * Removes the launcher files and the login autostart file, prints each removed path, and turns any
 * filesystem error into exit status 1.
 */
#include "app/uninstall_launcher.hpp"

#include "tray/login_item.hpp"
#include "update/launcher_entry.hpp"

namespace omvara {

int run_uninstall_launcher(const std::filesystem::path& data_home,
                           const std::filesystem::path& config_home, const Identity& identity,
                           std::ostream& out, std::ostream& err) {
    try {
        auto removed = uninstall_launcher(data_home, identity.identifier);
        // std::filesystem::remove returns false for an absent file, so a missing autostart entry
        // is simply not listed.
        if (const auto autostart = autostart_file(config_home, identity);
            std::filesystem::remove(autostart))
            removed.push_back(autostart);
        for (const auto& path : removed) out << "removed " << path.string() << "\n";
        return 0;
    } catch (const std::filesystem::filesystem_error& e) {
        err << "omvara: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace omvara
