#pragma once
// The core wired to a fake shell, with the shared states registered and a scratch data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/app.hpp"
#include "channel/commands.hpp"
#include "fake_shell.hpp"
#include "queue/offline_queue.hpp"
#include "shield/shield.hpp"

namespace omvara::testing {

inline std::filesystem::path scratch_folder() {
    auto base = std::filesystem::temp_directory_path() /
                ("omvara-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What a window records, call by call.
using Calls = std::vector<std::string>;

// The window's calls when the chamber is opened on the site, or through the splash page.
inline const Calls kChamberOnSite = {"bring_forward",
                                     "navigate https://velmora.test/sadhna-chamber"};
inline const Calls kChamberViaSplash = {
    "bring_forward", "navigate omvara://localhost/index.html?go=/sadhna-chamber"};

class CoreTest : public ::testing::Test {
  protected:
    CoreTest() {
        shell.data_folder = folder / "org.velmora.omvara";
        shell.runtime_folder = folder / "run";
        app.states.manage(std::make_shared<OfflineQueue>());
        app.states.manage(std::make_shared<Shield>());
    }
    ~CoreTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path queue_file() const { return *shell.data_folder / kOfflineQueueFile; }

    // A command from the built-in pages of the main window.
    CommandReply local(const std::string& command,
                       const nlohmann::json& args = nlohmann::json::object()) {
        return dispatch_command(app, {"main", app.ctx.local_origin, command, args.dump()});
    }

    std::filesystem::path folder = scratch_folder();
    FakeShell shell;
    App app{context(), shell, {}};
};

}  // namespace omvara::testing
