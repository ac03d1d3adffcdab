#pragma once
// The highest version this install has ever run, kept in the app's data folder: no update may
// take the member below it, even after they went back to an older release by hand.
#include <filesystem>
#include <optional>

#include "update/version.hpp"

namespace omvara {

inline constexpr const char* kHighestVersionFile = "highest_version_run";

// Nothing when no version was recorded or the record names no version. Throws CommandError when
// a record is there but cannot be read.
std::optional<Version> highest_version_run(const std::filesystem::path& data_dir);

// Records `running` durably when it is higher than the record, or when there is no record or it
// names no version. A record that cannot be read is left as it is. Failures are logged.
void note_version_run(const std::filesystem::path& data_dir, const Version& running);

}  // namespace omvara
