#pragma once
// The member's programs run with all the member's rights, so they run only while no one else
// could have put something of their own in their place.
#include <filesystem>
#include <optional>
#include <string>

namespace omvara {

// Why someone other than the effective user could change what `program` runs: the file it
// leads to once links are resolved, or the folder of that file or of a link on the way, belongs
// to someone else or can be written by its group or by others. Nothing when only the user could.
std::optional<std::string> why_not_members_alone(const std::filesystem::path& program);

}  // namespace omvara
