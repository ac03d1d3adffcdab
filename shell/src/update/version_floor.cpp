#include "update/version_floor.hpp"

#include <fstream>
#include <iostream>
#include <string>

#include "base/durable_file.hpp"

namespace omvara {

std::optional<Version> highest_version_run(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / kHighestVersionFile);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    return parse_version(text);
}

void note_version_run(const std::filesystem::path& data_dir, const Version& running) {
    const auto recorded = highest_version_run(data_dir);
    if (recorded && *recorded >= running) return;
    const auto file = data_dir / kHighestVersionFile;
    auto temporary = file;
    temporary += ".tmp";
    try {
        replace_file_durably(file, temporary, to_string(running) + "\n");
    } catch (const std::exception& e) {
        std::cerr << "omvara: could not record the version run in " << file.string() << ": "
                  << e.what() << std::endl;
    }
}

}  // namespace omvara
