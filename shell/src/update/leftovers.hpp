#pragma once
// What a killed run of the updater leaves behind (a staging folder beside the installed one, a
// partial download), found by its exact naming and swept at the next start.
#include <filesystem>
#include <string>
#include <vector>

#include "update/installation.hpp"

namespace omvara {

// One kind of leftover: in `folder`, named `prefix` and six characters of mkstemp's alphabet.
struct LeftoverKind {
    std::filesystem::path folder;
    std::string prefix;
    bool is_folder;
};

// The kinds this app makes for `installation`, and in `temp_folder` (the system's temporary
// folder, where earlier versions downloaded).
std::vector<LeftoverKind> leftover_kinds(const Installation& installation,
                                         const std::filesystem::path& temp_folder);

// Removes the leftovers of these kinds that belong to this user and that no running install
// holds (it keeps an exclusive lock on what it works in). Returns a line for each one found
// that could not be removed; look-alikes are left alone and not reported.
std::vector<std::string> sweep_leftovers(const std::vector<LeftoverKind>& kinds);

// Marks a file or folder that this process just made as in use for the holder's life, so that
// the sweep of another run, started meanwhile, leaves it alone.
class HeldInUse {
  public:
    explicit HeldInUse(const std::filesystem::path& path);
    ~HeldInUse();
    HeldInUse(const HeldInUse&) = delete;
    HeldInUse& operator=(const HeldInUse&) = delete;

  private:
    int fd_;
};

}  // namespace omvara
