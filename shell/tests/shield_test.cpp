#include "shield.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

// A stand-in for the Shortcuts tool that logs each run as one line and writes to both outputs.
class ShieldTest : public CoreTest {
  protected:
    ShieldTest() {
        const auto tool = folder / "shortcuts";
        write_text(tool, "#!/bin/sh\necho \"$1|$2|$#\" >> '" + log.string() +
                             "'\necho noise\necho noise >&2\nexit 3\n");
        ::chmod(tool.c_str(), 0755);
        auto shield = std::make_shared<Shield>();
        shield->tool = tool.string();
        replacement.states.manage(shield);
    }

    std::vector<std::string> runs_once(size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            lines.clear();
            std::istringstream text(read_text(log));
            for (std::string line; std::getline(text, line);) lines.push_back(line);
            if (lines.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    bool raised() {
        bool value = false;
        replacement.states.get<Shield>()->raised.with([&](bool& r) { value = r; });
        return value;
    }

    CommandReply shield(const json& args) {
        return dispatch_command(
            replacement, {"main", replacement.ctx.local_origin, "focus_shield", args.dump()});
    }

    std::filesystem::path log = folder / "runs.log";
    App replacement{context(), shell, {}};
};

TEST_F(ShieldTest, EveryCallStoresTheFlagAndRunsOneShortcut) {
    EXPECT_FALSE(raised());
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    EXPECT_TRUE(raised());
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    EXPECT_EQ(shield({{"on", false}}).json, "false");
    EXPECT_FALSE(raised());
    auto lines = runs_once(3);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"run|Omvara Focus Off|2", "run|Omvara Focus On|2",
                                               "run|Omvara Focus On|2"}));
}

TEST_F(ShieldTest, ArgumentErrorsRunNothing) {
    for (const json& args : {json{{"on", 1}}, json{{"on", "true"}}, json::object()})
        EXPECT_FALSE(shield(args).ok) << args;
    shield({{"on", false}});
    EXPECT_EQ(runs_once(1), std::vector<std::string>{"run|Omvara Focus Off|2"});
}

TEST_F(ShieldTest, AMissingToolIsIgnored) {
    replacement.states.get<Shield>()->tool = (folder / "no-such-tool").string();
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    EXPECT_TRUE(raised());
}

TEST_F(ShieldTest, APoisonedLockStillRunsTheShortcut) {
    auto state = replacement.states.get<Shield>();
    EXPECT_THROW(state->raised.with([](bool&) -> int { throw std::logic_error("failed inside"); }),
                 std::logic_error);
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    EXPECT_EQ(runs_once(1), std::vector<std::string>{"run|Omvara Focus On|2"});
}

}  // namespace
}  // namespace omvara::testing
