#include "shield/shield.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/desktop.hpp"
#include "core_fixture.hpp"
#include "eventually.hpp"
#include "shield/member_hooks.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A desktop switch that logs every call and fails where a test says so.
class FakeDoNotDisturb final : public DoNotDisturb {
  public:
    struct Log {
        std::mutex mutex;
        Lines calls;
        int restores_to_fail = 0;
    };
    explicit FakeDoNotDisturb(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool quiet() override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back("quiet");
        return true;
    }
    bool restore() override {
        std::lock_guard lock(log_->mutex);
        const bool fails = log_->restores_to_fail > 0;
        if (fails) --log_->restores_to_fail;
        log_->calls.push_back(fails ? "restore failed" : "restore");
        return !fails;
    }

  private:
    std::shared_ptr<Log> log_;
};

class ShieldTest : public CoreTest {
  protected:
    // Hooks that log their name and their argument count, and write to both outputs.
    void add_hook(const char* name) {
        std::filesystem::create_directories(hooks);
        const auto hook = hooks / name;
        write_text(hook, "#!/bin/sh\necho \"${0##*/}|$#\" >> '" + hook_log.string() +
                             "'\necho noise\necho noise >&2\nexit 3\n");
        ::chmod(hook.c_str(), 0755);
    }

    void use_runner(bool with_desktop, HookWaits waits = {}) {
        auto shield = std::make_shared<Shield>();
        shield->runner = std::make_unique<ShieldRunner>(
            ShieldWays{
                .hooks_folder = hooks,
                .desktop = with_desktop ? std::make_unique<FakeDoNotDisturb>(desktop) : nullptr,
                .waits = waits},
            notes);
        replacement.states.manage(shield);
    }

    // Ends the runner: every request made so far has been carried out afterwards.
    void finish() { replacement.states.get<Shield>()->runner.reset(); }

    bool raised() {
        bool value = false;
        replacement.states.get<Shield>()->raised.with([&](bool& r) { value = r; });
        return value;
    }

    CommandReply shield(const json& args) {
        return dispatch_command(
            replacement, {"main", replacement.ctx.local_origin, "focus_shield", args.dump()});
    }

    Lines desktop_calls() {
        std::lock_guard lock(desktop->mutex);
        return desktop->calls;
    }

    std::filesystem::path hooks = folder / "config" / "org.velmora.omvara";
    std::filesystem::path hook_log = folder / "hooks.log";
    std::shared_ptr<FakeDoNotDisturb::Log> desktop = std::make_shared<FakeDoNotDisturb::Log>();
    std::ostringstream notes;
    App replacement{context(), shell, {}};
};

TEST_F(ShieldTest, TheMembersProgramsRunWithTheirNamesInOrderAndTheAnswerIsOn) {
    add_hook(kFocusOnHook);
    add_hook(kFocusOffHook);
    use_runner(true);
    EXPECT_FALSE(raised());
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    EXPECT_TRUE(raised());
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    EXPECT_EQ(shield({{"on", false}}).json, "false");
    EXPECT_FALSE(raised());
    finish();
    EXPECT_EQ(lines_of(read_text(hook_log)),
              (Lines{"Omvara Focus On|0", "Omvara Focus On|0", "Omvara Focus Off|0"}));
    EXPECT_EQ(desktop_calls(), (Lines{"restore", "restore"})) << "the desktop is only given back";
    EXPECT_EQ(notes.str(), "");
}

TEST_F(ShieldTest, OneProgramAloneMeansTheMembersWayAndTheOtherRequestRunsNothing) {
    add_hook(kFocusOffHook);
    use_runner(true);
    shield({{"on", true}});
    shield({{"on", false}});
    finish();
    EXPECT_EQ(lines_of(read_text(hook_log)), Lines{"Omvara Focus Off|0"});
    EXPECT_EQ(desktop_calls(), (Lines{"restore", "restore"}));
}

TEST_F(ShieldTest, AFileThatIsNotExecutableIsNoProgram) {
    std::filesystem::create_directories(hooks);
    write_text(hooks / kFocusOnHook, "#!/bin/sh\n");
    use_runner(true);
    shield({{"on", true}});
    finish();
    EXPECT_EQ(desktop_calls(), (Lines{"quiet", "restore"}));
}

TEST_F(ShieldTest, WithoutProgramsTheDesktopIsQuietedAndAFailedRestoreIsTriedAgain) {
    use_runner(true);
    desktop->restores_to_fail = 1;
    shield({{"on", true}});
    shield({{"on", true}});
    shield({{"on", false}});
    shield({{"on", false}});
    finish();
    EXPECT_EQ(desktop_calls(), (Lines{"quiet", "quiet", "restore failed", "restore", "restore"}));
    EXPECT_EQ(lines_of(notes.str()),
              Lines{"the Focus Shield could not give the desktop its notifications back; it tries "
                    "again at the next lower"});
}

TEST_F(ShieldTest, TheDesktopIsGivenBackWhenTheAppEndsRaised) {
    use_runner(true);
    shield({{"on", true}});
    finish();
    EXPECT_EQ(desktop_calls(), (Lines{"quiet", "restore"}));
}

TEST_F(ShieldTest, WithNoWayAtAllTheFirstRaiseSaysSoOnce) {
    use_runner(false);
    for (bool on : {true, false, true}) EXPECT_EQ(shield({{"on", on}}).json, on ? "true" : "false");
    finish();
    const auto lines = lines_of(notes.str());
    ASSERT_EQ(lines.size(), 1u) << notes.str();
    EXPECT_EQ(lines[0],
              "the Focus Shield has no way to quiet this desktop; executables named "
              "\"Omvara Focus On\" and \"Omvara Focus Off\" in " +
                  hooks.string() + " would be run");
}

TEST_F(ShieldTest, ArgumentErrorsStoreAndRunNothing) {
    add_hook(kFocusOnHook);
    use_runner(false);
    for (const json& args : {json{{"on", 1}}, json{{"on", "true"}}, json::object()})
        EXPECT_FALSE(shield(args).ok) << args;
    EXPECT_FALSE(raised());
    finish();
    EXPECT_FALSE(std::filesystem::exists(hook_log));
}

TEST_F(ShieldTest, APoisonedLockStillRunsTheRequest) {
    add_hook(kFocusOnHook);
    use_runner(false);
    auto state = replacement.states.get<Shield>();
    EXPECT_THROW(state->raised.with([](bool&) -> int { throw std::logic_error("failed inside"); }),
                 std::logic_error);
    EXPECT_EQ(shield({{"on", true}}).json, "true");
    finish();
    EXPECT_EQ(lines_of(read_text(hook_log)), Lines{"Omvara Focus On|0"});
}

TEST_F(ShieldTest, AProgramThatNeverEndsDoesNotHoldUpTheEnd) {
    std::filesystem::create_directories(hooks);
    write_text(hooks / kFocusOnHook, "#!/bin/sh\nexec sleep 60\n");
    ::chmod((hooks / kFocusOnHook).c_str(), 0755);
    use_runner(false);
    shield({{"on", true}});
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the program has started
    finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ShieldTest, AProgramThatHangsDoesNotHoldBackTheNextRequest) {
    std::filesystem::create_directories(hooks);
    write_text(hooks / kFocusOnHook, "#!/bin/sh\nexec sleep 60\n");
    ::chmod((hooks / kFocusOnHook).c_str(), 0755);
    add_hook(kFocusOffHook);
    use_runner(false, {.longest = std::chrono::milliseconds(200)});
    shield({{"on", true}});
    shield({{"on", false}});
    // Not by the end: the lower ran while the app still ran.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(hook_log); }));
    EXPECT_EQ(lines_of(read_text(hook_log)), Lines{"Omvara Focus Off|0"});
}

// A setting that the test reads and that fails where it says so.
struct FakeSetting final : BoolSetting {
    struct State {
        std::optional<bool> value;
        int writes_to_fail = 0;
    };
    explicit FakeSetting(std::shared_ptr<State> state) : state(std::move(state)) {}
    std::optional<bool> read() override { return state->value; }
    bool write(bool value) override {
        if (state->writes_to_fail > 0 && state->writes_to_fail-- > 0) return false;
        state->value = value;
        return true;
    }
    std::shared_ptr<State> state;
};

TEST(QuietBySetting, TheMembersValueComesBackAfterAnyNumberOfRaises) {
    for (bool members : {true, false}) {
        auto state = std::make_shared<FakeSetting::State>(FakeSetting::State{members});
        QuietBySetting banners(std::make_unique<FakeSetting>(state), false);
        EXPECT_TRUE(banners.quiet());
        EXPECT_EQ(state->value, false);
        EXPECT_TRUE(banners.quiet());
        EXPECT_TRUE(banners.restore());
        EXPECT_EQ(state->value, members);
        state->value = !members;  // the member changes it while lowered: ours no more
        EXPECT_TRUE(banners.restore());
        EXPECT_EQ(state->value, !members);
    }
}

TEST(QuietBySetting, AFailedWriteBackIsTriedAgain) {
    auto state = std::make_shared<FakeSetting::State>(FakeSetting::State{false});
    QuietBySetting dnd(std::make_unique<FakeSetting>(state), true);
    EXPECT_TRUE(dnd.quiet());
    state->writes_to_fail = 1;
    EXPECT_FALSE(dnd.restore());
    EXPECT_EQ(state->value, true);
    EXPECT_TRUE(dnd.restore());
    EXPECT_EQ(state->value, false);
}

TEST(QuietBySetting, AnUnreadableSettingIsLeftAlone) {
    auto state = std::make_shared<FakeSetting::State>();
    QuietBySetting dnd(std::make_unique<FakeSetting>(state), true);
    EXPECT_FALSE(dnd.quiet());
    EXPECT_FALSE(state->value);
    EXPECT_TRUE(dnd.restore());
}

TEST(DesktopNamed, ReadsTheFirstKnownNameOfTheList) {
    const std::vector<std::pair<std::string, Desktop>> cases = {
        {"GNOME", Desktop::Gnome},
        {"ubuntu:GNOME", Desktop::Gnome},
        {"GNOME-Flashback:GNOME", Desktop::Gnome},
        {"gnome", Desktop::Gnome},
        {"KDE", Desktop::Kde},
        {"XFCE", Desktop::Xfce},
        {"X-Cinnamon", Desktop::Unknown},
        {"sway", Desktop::Unknown},
        {"", Desktop::Unknown},
        {"::", Desktop::Unknown},
        {"Budgie:GNOME", Desktop::Gnome},
        {"GNOMEISH", Desktop::Unknown},
    };
    for (const auto& [value, desktop] : cases) EXPECT_EQ(desktop_named(value), desktop) << value;
}

TEST(MemberHooksFolder, FollowsTheBaseDirectoryRules) {
    const std::string saved_config =
        std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/member", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(member_hooks_folder("org.velmora.omvara"), "/cfg/org.velmora.omvara");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(member_hooks_folder("org.velmora.omvara"), "/home/member/.config/org.velmora.omvara");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(member_hooks_folder("org.velmora.omvara"), "/home/member/.config/org.velmora.omvara");
    ::unsetenv("HOME");
    EXPECT_EQ(member_hooks_folder("org.velmora.omvara"), std::nullopt);
    if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
    if (!saved_config.empty()) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
}

}  // namespace
}  // namespace omvara::testing
