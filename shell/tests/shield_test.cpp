/*
 * Drives the Focus Shield through the app's focus_shield command and checks its effect on the
 * desktop. When the member's own On and Off programs are in the hooks folder it runs those;
 * otherwise it quiets the desktop through a DoNotDisturb way. It writes what it raised to a record
 * file, so a later start can give it back. The fakes log each desktop call and setting write under
 * a mutex because the Shield's runner calls them from its own thread, and the tests wait with
 * eventually until a request has been carried out. Ending a run destroys the App and gives back
 * again.
 */
#include "shield/shield.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "base/desktop.hpp"
#include "core_fixture.hpp"
#include "eventually.hpp"
#include "shield/member_hooks.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Splits on newlines: a trailing newline adds no empty last line, and an empty text gives no
// lines.
Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A desktop switch that logs every call and fails where a test says so.
class FakeDoNotDisturb final : public DoNotDisturb {
  public:
    // Shared with the test through a shared_ptr, so the calls stay readable after the Shield has
    // destroyed the fake; the mutex guards against the runner's thread.
    struct Log {
        std::mutex mutex;
        Lines calls;
        // Each failing restore uses one up, so setting 1 makes exactly the next restore fail and
        // the one after succeed.
        int restores_to_fail = 0;
    };
    explicit FakeDoNotDisturb(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool quiet() override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back("quiet");
        // Quieting always succeeds here; only restore can be made to fail.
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

// What a runner notes from its own thread while the test reads it.
class SharedNotes : public std::ostream {
  public:
    // The stream writes into buffer_, whose lock orders the runner's writes against the test's
    // reads and resets through str().
    SharedNotes() : std::ostream(&buffer_) {}
    std::string str() {
        std::lock_guard lock(buffer_.mutex);
        return buffer_.str();
    }
    void str(const std::string& text) {
        std::lock_guard lock(buffer_.mutex);
        buffer_.str(text);
    }

  private:
    struct Buffer : std::stringbuf {
        std::recursive_mutex mutex;  // the stream's own calls may come back through overflow
        std::streamsize xsputn(const char* text, std::streamsize count) override {
            std::lock_guard lock(mutex);
            return std::stringbuf::xsputn(text, count);
        }
        int_type overflow(int_type c) override {
            std::lock_guard lock(mutex);
            return std::stringbuf::overflow(c);
        }
    } buffer_;
};

// A setting that the test reads, that refuses writes while the test says so, and that notes at
// each write what the Shield's record held at that moment.
struct FakeSetting final : BoolSetting {
    // Kept by shared_ptr like the desktop log, so the test can inspect and change the setting
    // after QuietBySetting owns the fake.
    struct State {
        // Empty means the setting could not be read; QuietBySetting then leaves it alone.
        std::optional<bool> value;
        bool refuses = false;
        std::optional<std::filesystem::path> record;
        // The content of the record file at the moment of each write, or empty text when no record
        // path is set, lets a test prove the record was written before the setting changed.
        std::vector<std::pair<bool, std::string>> writes;  // the value, the record then
        std::mutex mutex;

        // Runs f under the lock and returns its result, so the test's reads and changes do not
        // race the runner.
        template <class F>
        auto with(F f) {
            std::lock_guard lock(mutex);
            return f(*this);
        }
    };
    explicit FakeSetting(std::shared_ptr<State> state) : state(std::move(state)) {}
    std::optional<bool> read() override {
        return state->with([](State& s) { return s.value; });
    }
    bool write(bool value) override {
        return state->with([&](State& s) {
            // A refused write logs nothing and keeps the old value.
            if (s.refuses) return false;
            s.writes.emplace_back(value, s.record ? read_text(*s.record) : "");
            s.value = value;
            return true;
        });
    }
    std::shared_ptr<State> state;
};

class ShieldTest : public CoreTest {
  protected:
    // Programs that log their name and their argument count, and write to both outputs.
    void add_hook(const char* name) { write_hook(name, "echo noise\necho noise >&2\nexit 3\n"); }
    // One that logs, then waits until the test opens the gate (or its folder goes).
    void add_gated_hook(const char* name) {
        write_hook(name, "while [ -d '" + folder.string() + "' ] && [ ! -e '" + gate.string() +
                             "' ]; do sleep 0.02; done\n");
    }
    void write_hook(const char* name, const std::string& rest) {
        std::filesystem::create_directories(hooks);
        ::chmod(hooks.c_str(), 0700);  // whatever the umask: a folder others may write is refused
        const auto hook = hooks / name;
        write_text(hook, "#!/bin/sh\necho \"${0##*/}|$#\" >> '" + hook_log.string() + "'\n" + rest);
        ::chmod(hook.c_str(), 0755);
    }

    // Each call makes a new fake over the same shared log, so calls from several starts add up in
    // one list.
    std::unique_ptr<DoNotDisturb> fake_desktop() {
        return std::make_unique<FakeDoNotDisturb>(desktop);
    }
    // The third argument is the value written to quiet: here false, as
    // TheMembersValueComesBackAfterAnyNumberOfRaises shows, while the xfce-dnd tests pass true.
    std::unique_ptr<DoNotDisturb> gnome_banners() {
        return std::make_unique<QuietBySetting>("gnome-banners",
                                                std::make_unique<FakeSetting>(banners), false);
    }

    // A start of the app: its Shield's runner begins with the give-back.
    void start(std::unique_ptr<DoNotDisturb> way, HookWaits waits = {}) {
        // Any earlier run ends first, so only one runner uses the record file and the hooks at a
        // time.
        finish();
        run.reset(new App{context(), shell, {}});
        auto state = std::make_shared<Shield>();
        // The runner notes into the fixture's shared stream, which outlives it because run is
        // declared last.
        state->runner = std::make_unique<ShieldRunner>(notes);
        state->runner->start({.hooks_folder = hooks,
                              .desktop = std::move(way),
                              .record_file = record_file,
                              .waits = waits});
        run->states.manage(state);
    }

    // The end of the run.
    void finish() { run.reset(); }

    bool raised() {
        bool value = false;
        // Reads the flag under the Shield's own lock rather than touching it directly.
        run->states.get<Shield>()->raised.with([&](bool& r) { value = r; });
        return value;
    }

    CommandReply shield(const json& args) {
        // Sent as the main window from the local origin, with the arguments serialised to JSON
        // text.
        return dispatch_command(*run, {"main", run->ctx.local_origin, "focus_shield", args.dump()});
    }

    // One request, carried out before the next one is made (waiting requests merge).
    void ask(bool on, const std::function<bool()>& carried_out) {
        // The reply echoes the requested value at once; the work itself is done later on the
        // runner, hence the wait that follows.
        EXPECT_EQ(shield({{"on", on}}).json, on ? "true" : "false");
        ASSERT_TRUE(eventually(carried_out)) << "the request " << on << "\n" << notes.str();
    }

    Lines desktop_calls() {
        std::lock_guard lock(desktop->mutex);
        return desktop->calls;
    }
    Lines hook_runs() { return lines_of(read_text(hook_log)); }
    // Counting lines rather than comparing them lets a test wait for a run before checking their
    // order.
    std::function<bool()> hook_runs_are(size_t count) {
        return [this, count] { return hook_runs().size() == count; };
    }
    std::function<bool()> desktop_calls_are(size_t count) {
        return [this, count] { return desktop_calls().size() == count; };
    }
    std::function<bool()> notes_have(const std::string& part) {
        return [this, part] { return notes.str().find(part) != std::string::npos; };
    }
    // The record's list of what is raised; null without a record file.
    json recorded() {
        const auto text = read_text(record_file);
        // A missing or empty file gives null; at() throws when a record has no "raised" list.
        return text.empty() ? json() : json::parse(text).at("raised");
    }

    std::filesystem::path hooks = folder / "config" / "org.velmora.omvara";
    std::filesystem::path hook_log = folder / "hooks.log";
    std::filesystem::path gate = folder / "gate";
    // In the shell's data folder by default; ARaiseThatCannotBeWrittenDownChangesNothing points it
    // beneath a plain file before starting.
    std::filesystem::path record_file = *shell.data_folder / kShieldRecordFile;
    std::shared_ptr<FakeDoNotDisturb::Log> desktop = std::make_shared<FakeDoNotDisturb::Log>();
    std::shared_ptr<FakeSetting::State> banners = std::make_shared<FakeSetting::State>();
    SharedNotes notes;
    std::unique_ptr<App> run;  // last: its runner uses all of the above
};

// Noted whenever a restore or a setting write fails, once for each failed attempt.
const std::string kCannotGiveBack =
    "the Focus Shield could not give the desktop its notifications back; it tries again at the "
    "next lower and at the next start";

// With both programs present, each request runs one program with no arguments and the desktop is
// never quieted. A second raise while raised runs On again. The record names member-programs while
// raised and ends as an empty list, not a removed file.
TEST_F(ShieldTest, TheMembersProgramsRunWithTheirNamesInOrderAndTheAnswerIsOn) {
    add_hook(kFocusOnHook);
    add_hook(kFocusOffHook);
    start(fake_desktop());
    EXPECT_FALSE(raised());
    ask(true, hook_runs_are(1));
    EXPECT_TRUE(raised());
    EXPECT_EQ(recorded(), json::parse(R"([{"by":"member-programs"}])"));
    ask(true, hook_runs_are(2));
    ask(false, hook_runs_are(3));
    EXPECT_FALSE(raised());
    finish();
    EXPECT_EQ(hook_runs(), (Lines{"Omvara Focus On|0", "Omvara Focus On|0", "Omvara Focus Off|0"}));
    EXPECT_EQ(desktop_calls(), (Lines{"restore", "restore", "restore"}))
        << "the desktop is only given back: at the start, the lower and the end";
    EXPECT_EQ(recorded(), json::array());
    EXPECT_EQ(notes.str(), "");
}

// With only Off present, the raise still goes the members' way: it is recorded but runs nothing
// and quiets nothing, and the lower runs Off.
TEST_F(ShieldTest, OneProgramAloneMeansTheMembersWayAndTheOtherRequestRunsNothing) {
    add_hook(kFocusOffHook);
    start(fake_desktop());
    ask(true, [&] { return recorded() == json::parse(R"([{"by":"member-programs"}])"); });
    ask(false, hook_runs_are(1));
    finish();
    EXPECT_EQ(hook_runs(), Lines{"Omvara Focus Off|0"});
    EXPECT_EQ(desktop_calls(), (Lines{"restore", "restore", "restore"}));
}

// write_text leaves the file without execute bits, so it is skipped and the desktop is quieted: a
// restore at the start, the quiet, then a restore at the end.
TEST_F(ShieldTest, AFileThatIsNotExecutableIsNoProgram) {
    std::filesystem::create_directories(hooks);
    write_text(hooks / kFocusOnHook, "#!/bin/sh\n");
    start(fake_desktop());
    ask(true, desktop_calls_are(2));
    finish();
    EXPECT_EQ(desktop_calls(), (Lines{"restore", "quiet", "restore"}));
}

// Mode 0777 makes the program writable by its group and others; it is refused on both raises,
// noted only once, and the desktop is quieted each time.
TEST_F(ShieldTest, AProgramOthersCouldChangeIsToldOnceAndTheDesktopIsQuietedInstead) {
    add_hook(kFocusOnHook);
    ::chmod((hooks / kFocusOnHook).c_str(), 0777);
    start(fake_desktop());
    ask(true, desktop_calls_are(2));
    ask(true, desktop_calls_are(3));
    finish();
    EXPECT_FALSE(std::filesystem::exists(hook_log));
    EXPECT_EQ(desktop_calls(), (Lines{"restore", "quiet", "quiet", "restore"}));
    const auto hook = (hooks / kFocusOnHook).string();
    EXPECT_EQ(lines_of(notes.str()),
              Lines{"the Focus Shield does not run \"" + hook + "\": the file " + hook +
                    " can be written by its group or by others"});
}

// desktop_calls() starts with the restore made at start. The first lower's restore fails, the
// second lower restores again, and the failure is noted once.
TEST_F(ShieldTest, WithoutProgramsTheDesktopIsQuietedAndAFailedRestoreIsTriedAgain) {
    start(fake_desktop());
    ask(true, desktop_calls_are(2));
    ask(true, desktop_calls_are(3));
    desktop->restores_to_fail = 1;
    ask(false, desktop_calls_are(4));
    ask(false, desktop_calls_are(5));
    finish();
    EXPECT_EQ(desktop_calls(),
              (Lines{"restore", "quiet", "quiet", "restore failed", "restore", "restore"}));
    EXPECT_EQ(lines_of(notes.str()), Lines{kCannotGiveBack});
}

// No desktop way and no programs: the first raise notes it, and the later lower and raise add no
// note.
TEST_F(ShieldTest, WithNoWayAtAllTheFirstRaiseSaysSoOnce) {
    start(nullptr);
    ask(true, notes_have("no way"));
    ask(false, [] { return true; });
    ask(true, [] { return true; });
    finish();
    EXPECT_EQ(lines_of(notes.str()),
              Lines{"the Focus Shield has no way to quiet this desktop; executables named "
                    "\"Omvara Focus On\" and \"Omvara Focus Off\" in " +
                    hooks.string() + " would be run"});
}

// The value is a number, a string, or absent, and each is refused. With no raise, the end leaves
// no record file at all.
TEST_F(ShieldTest, ArgumentErrorsStoreAndRunNothing) {
    add_hook(kFocusOnHook);
    start(nullptr);
    for (const json& args : {json{{"on", 1}}, json{{"on", "true"}}, json::object()})
        EXPECT_FALSE(shield(args).ok) << args;
    EXPECT_FALSE(raised());
    finish();
    EXPECT_FALSE(std::filesystem::exists(hook_log));
    EXPECT_FALSE(std::filesystem::exists(record_file));
}

// The throw escapes from inside the lock; the following request must still take that lock and run
// the program.
TEST_F(ShieldTest, APoisonedLockStillRunsTheRequest) {
    add_hook(kFocusOnHook);
    start(nullptr);
    auto state = run->states.get<Shield>();
    EXPECT_THROW(state->raised.with([](bool&) -> int { throw std::logic_error("failed inside"); }),
                 std::logic_error);
    ask(true, hook_runs_are(1));
}

// longest bounds how long the runner waits on a program: the gated On never finishes, yet Off
// still runs while the app runs.
TEST_F(ShieldTest, AProgramThatHangsDoesNotHoldBackTheNextRequest) {
    add_gated_hook(kFocusOnHook);
    add_hook(kFocusOffHook);
    start(nullptr, {.longest = std::chrono::milliseconds(200)});
    ask(true, hook_runs_are(1));
    // Not by the end: the lower runs while the app still runs.
    ask(false, hook_runs_are(2));
    EXPECT_EQ(hook_runs(), (Lines{"Omvara Focus On|0", "Omvara Focus Off|0"}));
}

// While a slow program runs, requests pile up: only the latest wanted state is carried out.
TEST_F(ShieldTest, RequestsThatWaitMergeIntoTheLatest) {
    // The hundred requests alternate and end on off, since i = 99 is odd; the case's latest then
    // decides. Off gives On then Off; on runs On again, and the end adds Off.
    const struct {
        bool latest;
        Lines runs;  // once the app has ended
    } cases[] = {
        {false, {"Omvara Focus On|0", "Omvara Focus Off|0"}},
        {true, {"Omvara Focus On|0", "Omvara Focus On|0", "Omvara Focus Off|0"}},
    };
    add_gated_hook(kFocusOnHook);
    add_hook(kFocusOffHook);
    for (const auto& c : cases) {
        // The gate is opened only after all requests are queued, so they all wait behind the
        // blocked On.
        std::filesystem::remove(hook_log);
        std::filesystem::remove(gate);
        start(nullptr);
        ask(true, hook_runs_are(1));
        for (int i = 0; i < 100; ++i) shield({{"on", i % 2 == 0}});
        shield({{"on", c.latest}});
        write_text(gate, "");
        ASSERT_TRUE(eventually(hook_runs_are(2))) << c.latest;
        finish();
        EXPECT_EQ(hook_runs(), c.runs) << c.latest;
    }
}

// The gate is never opened. At the end the hundred queued requests, the last of them on, are
// dropped; only the give-back runs Off, and the record ends empty.
TEST_F(ShieldTest, AtTheEndWhatWaitsIsDroppedAndOnlyTheGiveBackRuns) {
    add_gated_hook(kFocusOnHook);  // never let go: the end does not wait for it either
    add_hook(kFocusOffHook);
    start(nullptr);
    ask(true, hook_runs_are(1));
    for (int i = 0; i < 100; ++i) shield({{"on", i % 2 == 1}});
    finish();
    EXPECT_EQ(hook_runs(), (Lines{"Omvara Focus On|0", "Omvara Focus Off|0"}));
    EXPECT_EQ(recorded(), json::array());
}

// A run killed while raised leaves its record: the next start gives back what it names, first.
TEST_F(ShieldTest, TheNextStartGivesBackWhatAKilledRunLeftRaised) {
    const struct {
        const char* record;  // nothing: no file
        std::optional<bool> banners_left;
        std::vector<bool> banners_written;
        Lines runs;
        const char* note;  // in the notes, when not empty
    } cases[] = {
        {R"({"raised":[{"by":"gnome-banners","members_value":true}]})", false, {true}, {}, ""},
        {R"({"raised":[{"by":"gnome-banners","members_value":false}]})", false, {false}, {}, ""},
        {R"({"raised":[{"by":"member-programs"}]})", true, {}, {"Omvara Focus Off|0"}, ""},
        {R"({"raised":[{"by":"member-programs"},{"by":"gnome-banners","members_value":true}]})",
         false,
         {true},
         {"Omvara Focus Off|0"},
         ""},
        {nullptr, true, {}, {}, ""},
        {"{", false, {}, {}, "cannot be read: it is not a record of the Shield"},
    };
    // gnome-banners entries are given back by writing members_value, and member-programs entries
    // by running Off; the record then becomes an empty list. With no record nothing is done, and a
    // record that does not parse is noted and kept.
    add_hook(kFocusOffHook);
    for (const auto& c : cases) {
        const std::string name = c.record ? c.record : "no record";
        std::filesystem::remove(hook_log);
        std::filesystem::remove(record_file);
        if (c.record) {
            std::filesystem::create_directories(record_file.parent_path());
            write_text(record_file, c.record);
        }
        // banners_left is what a killed run left in the setting; the give-back writes
        // members_value whatever it holds.
        banners->with([&](FakeSetting::State& s) {
            s.value = c.banners_left;
            s.writes.clear();
        });
        notes.str("");
        start(gnome_banners());
        // With no record the expected note is empty, which notes_have matches at once, so that
        // case does not wait.
        const json after = c.note[0] ? json() : json::array();
        if (c.record && !c.note[0])
            ASSERT_TRUE(eventually([&] { return recorded() == after; })) << name;
        else
            ASSERT_TRUE(eventually(notes_have(c.note))) << name;
        finish();
        std::vector<bool> written;
        banners->with([&](FakeSetting::State& s) {
            for (const auto& [value, record] : s.writes) written.push_back(value);
        });
        EXPECT_EQ(written, c.banners_written) << name;
        EXPECT_EQ(hook_runs(), c.runs) << name;
        // Every case that had a record still has the file, and none is created where there was
        // none.
        EXPECT_EQ(std::filesystem::exists(record_file), c.record != nullptr) << name;
    }
}

// A refused write keeps the record unchanged through the start and the end, each noting the
// failure once. The next start with writes allowed gives back true and empties the record.
TEST_F(ShieldTest, AGiveBackThatFailsStaysRecordedUntilAStartSucceeds) {
    const std::string left = R"({"raised":[{"by":"gnome-banners","members_value":true}]})";
    std::filesystem::create_directories(record_file.parent_path());
    write_text(record_file, left);
    banners->with([](FakeSetting::State& s) {
        s.value = false;
        s.refuses = true;
    });
    start(gnome_banners());
    ASSERT_TRUE(eventually(notes_have(kCannotGiveBack)));
    finish();  // and at the end again
    EXPECT_EQ(lines_of(notes.str()), (Lines{kCannotGiveBack, kCannotGiveBack}));
    EXPECT_EQ(read_text(record_file), left);

    banners->with([](FakeSetting::State& s) { s.refuses = false; });
    start(gnome_banners());
    ASSERT_TRUE(eventually([&] { return recorded() == json::array(); }));
    finish();
    EXPECT_EQ(banners->with([](FakeSetting::State& s) { return s.value; }), true);
}

// After a kill the setting holds our quiet value; should the start's give-back fail, a raise
// must still keep the member's own value, the recorded one, and write it down before quieting.
TEST_F(ShieldTest, ARaiseTakesTheMembersValueFromTheRecordAndWritesItDownFirst) {
    std::filesystem::create_directories(record_file.parent_path());
    write_text(record_file, R"({"raised":[{"by":"gnome-banners","members_value":true}]})");
    banners->with([&](FakeSetting::State& s) {
        s.value = false;
        s.refuses = true;
        // Each write then logs the record file's content at that moment.
        s.record = record_file;
    });
    start(gnome_banners());
    ASSERT_TRUE(eventually(notes_have(kCannotGiveBack)));
    banners->with([](FakeSetting::State& s) { s.refuses = false; });
    // The wait ends at the first write, as a nonzero size converts to true; the start's refused
    // give-back logged no write.
    ask(true, [&] { return banners->with([](FakeSetting::State& s) { return s.writes.size(); }); });
    EXPECT_EQ(recorded(), json::parse(R"([{"by":"gnome-banners","members_value":true}])"));
    ask(false, [&] { return recorded() == json::array(); });
    finish();
    const auto writes = banners->with([](FakeSetting::State& s) { return s.writes; });
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, false);
    EXPECT_EQ(json::parse(writes[0].second)["raised"][0]["members_value"], true)
        << "written down before the quiet";
    EXPECT_EQ(writes[1].first, true);
}

// With no earlier record, the raise writes members_value true to the record before writing false,
// and creates the file readable and writable by its owner only.
TEST_F(ShieldTest, AFreshRaiseWritesDownTheMembersValueBeforeQuieting) {
    banners->with([&](FakeSetting::State& s) {
        s.value = true;
        s.record = record_file;
    });
    start(gnome_banners());
    ask(true, [&] { return banners->with([](FakeSetting::State& s) { return s.writes.size(); }); });
    const auto writes = banners->with([](FakeSetting::State& s) { return s.writes; });
    EXPECT_EQ(writes[0].first, false);
    EXPECT_EQ(json::parse(writes[0].second),
              json::parse(R"({"raised":[{"by":"gnome-banners","members_value":true}]})"));
    EXPECT_EQ(std::filesystem::status(record_file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Nothing is changed that could not first be written down.
TEST_F(ShieldTest, ARaiseThatCannotBeWrittenDownChangesNothing) {
    const struct {
        bool programs;
        const char* note;
    } cases[] = {
        {true, "the Focus Shield did not run \"Omvara Focus On\": the Focus Shield's record "},
        {false, "the Focus Shield left the desktop as it was: the Focus Shield's record "},
    };
    write_text(folder / "a-file", "");
    record_file = folder / "a-file" / kShieldRecordFile;
    banners->with([](FakeSetting::State& s) { s.value = true; });
    for (const auto& c : cases) {
        std::filesystem::remove_all(hooks);
        if (c.programs) add_hook(kFocusOnHook);
        notes.str("");
        start(gnome_banners());
        ask(true, notes_have(c.note));
        finish();
        EXPECT_EQ(hook_runs(), Lines{}) << c.note;
        EXPECT_TRUE(banners->with([](FakeSetting::State& s) { return s.writes.empty(); }));
    }
}

// Repeated quiets keep the first value read as the member's, and restore writes it back. If the
// member changes the setting while lowered, restore still succeeds and leaves the new value.
TEST(QuietBySetting, TheMembersValueComesBackAfterAnyNumberOfRaises) {
    for (bool members : {true, false}) {
        auto state = std::make_shared<FakeSetting::State>();
        state->value = members;
        QuietBySetting banners("gnome-banners", std::make_unique<FakeSetting>(state), false);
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

// Here quieting writes true. A refused restore returns false and keeps true, and a later restore
// tries the write again.
TEST(QuietBySetting, AFailedWriteBackIsTriedAgain) {
    auto state = std::make_shared<FakeSetting::State>();
    state->value = false;
    QuietBySetting dnd("xfce-dnd", std::make_unique<FakeSetting>(state), true);
    EXPECT_TRUE(dnd.quiet());
    state->refuses = true;
    EXPECT_FALSE(dnd.restore());
    EXPECT_EQ(state->value, true);
    state->refuses = false;
    EXPECT_TRUE(dnd.restore());
    EXPECT_EQ(state->value, false);
}

// An unreadable setting makes quiet fail without writing, and restore then has nothing to give
// back, so it succeeds.
TEST(QuietBySetting, AnUnreadableSettingIsLeftAlone) {
    auto state = std::make_shared<FakeSetting::State>();
    QuietBySetting dnd("xfce-dnd", std::make_unique<FakeSetting>(state), true);
    EXPECT_FALSE(dnd.quiet());
    EXPECT_FALSE(state->value);
    EXPECT_TRUE(dnd.restore());
}

// The value is a colon-separated list, matched case-insensitively entry by entry. The first known
// name wins, so Budgie:GNOME is GNOME; only whole entries match, so GNOMEISH is unknown.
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

// XDG_CONFIG_HOME is used only when absolute, otherwise HOME/.config; with neither set there is no
// folder. The saved values are set back afterwards.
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
