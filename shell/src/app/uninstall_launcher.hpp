#pragma once
// `omvara --uninstall-launcher`: takes out of the member's folders what Omvara put there for the
// desktop (a release folder's launcher entry and icons, the Start at Login entry), before the
// member removes the app itself.
#include <filesystem>
#include <ostream>

#include "base/context.hpp"

namespace omvara {

// Removes them from under `data_home` and `config_home`, naming each on `out`; returns the exit
// status: 0, or 1 with the reason on `err` when one could not be removed.
int run_uninstall_launcher(const std::filesystem::path& data_home,
                           const std::filesystem::path& config_home, const Identity& identity,
                           std::ostream& out, std::ostream& err);

}  // namespace omvara
