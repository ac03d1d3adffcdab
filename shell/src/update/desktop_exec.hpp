#pragma once
// How a desktop entry's Exec line names this program.
#include <filesystem>
#include <string>

#include "update/installation.hpp"

namespace omvara {

// `program` as one argument of a desktop entry's Exec value: quoted where the format reserves
// one of its characters, and written with the file's own escapes.
std::string desktop_exec_program(const std::filesystem::path& program);

// What starts this copy of the app from a desktop entry: its name when the package manager owns
// it (the package keeps that name on the PATH through upgrades), else the binary's own path (a
// release folder, a build, a prefix off the PATH).
std::string program_to_start(const Installation& installation,
                             const std::filesystem::path& executable);

}  // namespace omvara
