#pragma once
// The core wired to the recording fake shell for the fuzz targets, with the queue's data folder
// on a memory file system where there is one, so that saves do not bound the speed.
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/app.hpp"
#include "broken_rule.hpp"
#include "fake_shell.hpp"
#include "queue/offline_queue.hpp"

namespace omvara::fuzzing {

inline std::filesystem::path scratch_folder() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const auto base =
        std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    return base / ("omvara-fuzz-" + std::to_string(::getpid())) / "org.velmora.omvara";
}

// A fresh application with an empty queue registered and nothing on disk.
struct FuzzApp {
    FuzzApp() {
        std::filesystem::remove_all(folder.parent_path());
        shell.data_folder = folder;
        app.states.manage(std::make_shared<OfflineQueue>());
    }
    ~FuzzApp() { std::filesystem::remove_all(folder.parent_path()); }

    const std::filesystem::path folder = scratch_folder();
    testing::FakeShell shell;
    App app{context(), shell, {}};
};

}  // namespace omvara::fuzzing
