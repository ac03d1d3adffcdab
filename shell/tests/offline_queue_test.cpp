#include "queue/offline_queue.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <thread>

#include "base/bounded_json.hpp"
#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

json sitting(const std::string& id, json extra = json::object()) {
    extra["client_session_uuid"] = id;
    extra["duration_minutes"] = 30;
    return extra;
}

std::string id_of_length(size_t bytes, char fill = 'a') {
    return std::string(bytes, fill);
}

std::string nested(size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
}

class OfflineQueueTest : public CoreTest {
  protected:
    // A vector, so that a single braced record is not taken for the array itself.
    CommandReply stash(const std::vector<json>& sessions) {
        return local("stash_offline_queue", {{"sessions", sessions}});
    }
    CommandReply ack(const json& ids) { return local("ack_offline_queue", {{"ids", ids}}); }
    json take() { return json::parse(local("take_offline_queue").json); }
    json file() { return json::parse(read_text(queue_file())); }

    std::vector<std::filesystem::path> files_named(const std::string& prefix) {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(*shell.data_folder))
            if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
        return found;
    }
    std::vector<std::filesystem::path> moved_aside() {
        return files_named("offline_sadhna_queue.json.unreadable-");
    }

    void fill_with(size_t count) {
        json records = json::array();
        for (size_t i = 0; i < count; ++i)
            records.push_back(sitting("sitting-" + std::to_string(i)));
        ASSERT_TRUE(stash(records.get<std::vector<json>>()).ok);
    }
};

TEST_F(OfflineQueueTest, KeepsOnlyRecordsWithAValidId) {
    const std::vector<json> sessions = {
        sitting(id_of_length(7, 'a')),
        sitting(id_of_length(8, 'b')),
        sitting(id_of_length(64, 'c')),
        sitting(id_of_length(65, 'd')),
        {{"client_session_uuid", 12345678}},
        {{"duration_minutes", 5}},
        "a string",
        42,
        nullptr,
        sitting("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),  // 4 characters, 8 bytes
    };
    const auto reply = stash(sessions);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.json, "3");
    const json kept = take();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]["client_session_uuid"], id_of_length(8, 'b'));
    EXPECT_EQ(kept[1]["client_session_uuid"], id_of_length(64, 'c'));
}

TEST_F(OfflineQueueTest, TheFirstCopyOfAnIdWinsWithinAndAcrossCalls) {
    ASSERT_TRUE(stash({sitting("sitting-1", {{"note", "first"}}),
                       sitting("sitting-1", {{"note", "second"}})})
                    .ok);
    EXPECT_EQ(stash({sitting("sitting-1", {{"note", "third"}}), sitting("sitting-2")}).json, "2");
    EXPECT_EQ(take()[0]["note"], "first");
    EXPECT_EQ(file(), take());
}

TEST_F(OfflineQueueTest, EmptyStashStillSavesAndAnswersTheCount) {
    fill_with(2);
    std::filesystem::remove(queue_file());
    EXPECT_EQ(stash({}).json, "2");
    EXPECT_EQ(file().size(), 2u);
}

TEST_F(OfflineQueueTest, AFullQueueKeepsWhatFitsAndSaysTheRestWasNotKept) {
    fill_with(499);
    const auto reply = stash({sitting("new-one-1"), sitting("new-one-2"), sitting("new-one-3")});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "offline queue is full");
    EXPECT_EQ(take().size(), 500u);
    EXPECT_EQ(file().size(), 500u);
    EXPECT_EQ(file()[499]["client_session_uuid"], "new-one-1");

    // A sitting already kept, or one without an id, is no loss: that is not an error.
    EXPECT_TRUE(stash({sitting("new-one-1"), {{"no", "id"}}}).ok);
}

TEST_F(OfflineQueueTest, TakeCopiesEveryMemberAndLeavesTheQueueAlone) {
    const json record = sitting("sitting-x", {{"zeta", {1, 2.5, "three", nullptr, true}},
                                              {"alpha", {{"nested", "✓"}}},
                                              {"big", 9007199254740993ull}});
    ASSERT_TRUE(stash({record}).ok);
    EXPECT_EQ(take(), json::array({record}));
    EXPECT_EQ(take(), json::array({record}));
}

TEST_F(OfflineQueueTest, FileIsCompactWithMembersInByteOrder) {
    ASSERT_TRUE(stash({{{"client_session_uuid", "sitting-1"}, {"b", 1}, {"B", 2}, {"a", "é"}}}).ok);
    EXPECT_EQ(read_text(queue_file()),
              R"([{"B":2,"a":"é","b":1,"client_session_uuid":"sitting-1"}])");
    EXPECT_FALSE(std::filesystem::exists(*shell.data_folder / "offline_sadhna_queue.json.tmp"));
}

TEST_F(OfflineQueueTest, AckRemovesTheGivenIdsAndRecordsWithoutId) {
    write_text((std::filesystem::create_directories(*shell.data_folder), queue_file()),
               json::array({sitting("sitting-1"),
                            {{"hand", "edited"}},
                            sitting("sitting-2"),
                            sitting("sitting-3")})
                   .dump());
    load_offline_queue(app);
    EXPECT_EQ(ack({"sitting-2", "never-stashed"}).json, "2");
    EXPECT_EQ(file(), json::array({sitting("sitting-1"), sitting("sitting-3")}));
    EXPECT_EQ(ack(json::array()).json, "2");
}

TEST_F(OfflineQueueTest, LoadKeepsTheFirstRecordsUnfilteredAndSetsTheRestAsideOnce) {
    json records = json::array();
    for (int i = 0; i < 700; ++i)
        records.push_back(i % 10 == 0 ? json{{"no", "id"}}
                                      : sitting("sitting-" + std::to_string(i % 450)));
    std::filesystem::create_directories(*shell.data_folder);
    write_text(queue_file(), "\n  " + records.dump(2) + "\n");
    ::testing::internal::CaptureStderr();
    load_offline_queue(app);
    const std::string log = ::testing::internal::GetCapturedStderr();

    const json kept(records.begin(), records.begin() + 500);
    EXPECT_EQ(take(), kept);
    EXPECT_EQ(file(), kept) << "the queue file no longer holds what was set aside";
    const auto aside = files_named("offline_sadhna_queue.json.excess-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(json::parse(read_text(aside[0])), json(records.begin() + 500, records.end()));
    const std::string told =
        "200 sittings kept offline were more than Omvara holds at once. They "
        "are set aside, safe, in " +
        aside[0].string() + ".";
    EXPECT_EQ(log, "omvara: " + told + "\n");
    ASSERT_EQ(shell.notifications.size(), 1u);
    EXPECT_EQ(shell.notifications[0].title, "Omvara");
    EXPECT_EQ(shell.notifications[0].body, told);

    EXPECT_EQ(stash({sitting("brand-new-1")}).error, "offline queue is full");
    const auto left = ack({"sitting-1"});
    EXPECT_EQ(left.json, std::to_string(500 - 50 - 2));

    App next_start{context(), shell, {}};
    next_start.states.manage(std::make_shared<OfflineQueue>());
    load_offline_queue(next_start);
    EXPECT_EQ(shell.notifications.size(), 1u) << "told once";
    EXPECT_EQ(files_named("offline_sadhna_queue.json.excess-").size(), 1u);
}

TEST_F(OfflineQueueTest, ATenMegabyteFileLoadsTheLimitAndLosesNothing) {
    std::filesystem::create_directories(*shell.data_folder);
    const std::string padding(200, 'p');
    std::string text = "[";
    size_t count = 0;
    while (text.size() < 10u << 20) {
        if (count) text += ',';
        text += sitting("sitting-" + std::to_string(count++), {{"notes", padding}}).dump();
    }
    write_text(queue_file(), text + "]");
    ::testing::internal::CaptureStderr();
    load_offline_queue(app);
    ::testing::internal::GetCapturedStderr();
    const json loaded = take();
    ASSERT_EQ(loaded.size(), kOfflineQueueCapacity);
    EXPECT_EQ(loaded.back()["client_session_uuid"], "sitting-499");
    const auto aside = files_named("offline_sadhna_queue.json.excess-");
    ASSERT_EQ(aside.size(), 1u);
    const json rest = json::parse(read_text(aside[0]));
    ASSERT_EQ(rest.size(), count - kOfflineQueueCapacity);
    EXPECT_EQ(rest.front()["client_session_uuid"], "sitting-500");
    EXPECT_EQ(rest.back()["client_session_uuid"], "sitting-" + std::to_string(count - 1));
}

TEST_F(OfflineQueueTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
    const std::string bad_files[] = {
        R"({"client_session_uuid":"sitting-1"})",
        R"([{"client_session_uuid":"sitt)",
        R"([] trailing)",
        "",
        "\xFF\xFE[",
        nested(100000, "[", "]"),  // would overflow the stack of whatever copies or writes it
        "[" + nested(200, "{\"a\":", "}") + "]",
        // Broken only after more records than the queue holds: nothing is set aside but the whole.
        [] {
            std::string text = "[";
            for (int i = 0; i < 600; ++i)
                text += sitting("sitting-" + std::to_string(i)).dump() + ",";
            return text + "oops]";
        }(),
    };
    for (const auto& bad : bad_files) {
        const auto label = bad.substr(0, 40);
        std::filesystem::remove_all(*shell.data_folder);
        std::filesystem::create_directories(*shell.data_folder);
        write_text(queue_file(), bad);
        App fresh_process{context(), shell, {}};
        fresh_process.states.manage(std::make_shared<OfflineQueue>());
        load_offline_queue(fresh_process);
        EXPECT_EQ(take_offline_queue(fresh_process), json::array()) << label;
        EXPECT_FALSE(std::filesystem::exists(queue_file())) << label;

        const auto aside = moved_aside();
        ASSERT_EQ(aside.size(), 1u) << label;
        EXPECT_TRUE(read_text(aside[0]) == bad) << label;
        EXPECT_TRUE(files_named("offline_sadhna_queue.json.excess-").empty()) << label;
        ASSERT_FALSE(shell.notifications.empty()) << label;
        EXPECT_EQ(shell.notifications.back().body,
                  "Omvara's file of sittings kept offline could not be read. It is set aside, "
                  "safe, in " +
                      aside[0].string() + ".")
            << label;
        EXPECT_EQ(stash_offline_queue(fresh_process, json::array({sitting("sitting-9")})), 1u);
        EXPECT_TRUE(read_text(aside[0]) == bad) << label;
    }
}

TEST_F(OfflineQueueTest, MovingAnUnreadableFileAsideLogsOneLineWithItsNewName) {
    std::filesystem::create_directories(*shell.data_folder);
    write_text(queue_file(), "[{\"client_session_uuid\":\"secret-note\"");
    ::testing::internal::CaptureStderr();
    load_offline_queue(app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto aside = moved_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(log, "omvara: the offline queue file was unreadable and is moved aside to " +
                       aside[0].string() + "\n");

    // A readable file, or none, is no news.
    ::testing::internal::CaptureStderr();
    load_offline_queue(app);
    write_text(queue_file(), "[]");
    load_offline_queue(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(OfflineQueueTest, ASittingNestedTooDeepIsRefusedAndTheDeepestAcceptedOneLoadsAgain) {
    fill_with(1);
    // Written as text: a value this deep cannot even be built or written by the test.
    const auto sitting_text = [](size_t levels) {
        return R"({"client_session_uuid":"sitting-deep","deep":)" + nested(levels - 1, "[", "]") +
               "}";
    };
    const auto stash_text = [&](size_t levels) {
        return dispatch_command(app, {"main", app.ctx.local_origin, "stash_offline_queue",
                                      R"({"sessions":[)" + sitting_text(levels) + "]}"});
    };
    // The arguments' object and the sessions array take two of the levels.
    for (size_t levels : {size_t{kJsonDepthLimit - 1}, size_t{50000}}) {
        const auto reply = stash_text(levels);
        EXPECT_FALSE(reply.ok) << levels;
        EXPECT_EQ(reply.error,
                  "invalid args for command `stash_offline_queue`: nested deeper than 128 levels");
        EXPECT_EQ(take().size(), 1u);
    }

    ASSERT_TRUE(stash_text(kJsonDepthLimit - 2).ok);
    App next_start{context(), shell, {}};
    next_start.states.manage(std::make_shared<OfflineQueue>());
    load_offline_queue(next_start);
    EXPECT_EQ(take_offline_queue(next_start),
              json::array({sitting("sitting-0"), json::parse(sitting_text(kJsonDepthLimit - 2))}));
    EXPECT_TRUE(moved_aside().empty());
}

TEST_F(OfflineQueueTest, AMissingFileOrFolderIsAnEmptyQueue) {
    load_offline_queue(app);
    EXPECT_EQ(take(), json::array());
    EXPECT_FALSE(std::filesystem::exists(*shell.data_folder));
}

// Ways a save really fails, even for root: each breaks the folder and returns a repair.
struct SaveFailure {
    const char* name;
    const char* error;
    std::function<std::function<void()>(FakeShell&, const std::filesystem::path& data)> make;
};

// Lowers the largest file this process may write, as a full disk would stop it.
std::function<void()> limit_file_size(rlim_t bytes) {
    static rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return [] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
    };
}

const SaveFailure kSaveFailures[] = {
    {"disk full", "No space left on device (os error 28)",
     [](FakeShell&, const std::filesystem::path& data) -> std::function<void()> {
         std::filesystem::create_symlink("/dev/full", data / "offline_sadhna_queue.json.tmp");
         return [] {};
     }},
    {"file size limit", "File too large (os error 27)",
     [](FakeShell&, const std::filesystem::path&) { return limit_file_size(40); }},
    {"temporary name taken by a folder", "Is a directory (os error 21)",
     [](FakeShell&, const std::filesystem::path& data) -> std::function<void()> {
         const auto blocker = data / "offline_sadhna_queue.json.tmp";
         std::filesystem::create_directory(blocker);
         return [blocker] { std::filesystem::remove(blocker); };
     }},
    {"queue file name taken by a folder", "Is a directory (os error 21)",
     [](FakeShell&, const std::filesystem::path& data) -> std::function<void()> {
         const auto queue = data / kOfflineQueueFile;
         const auto kept = data / "kept-aside";
         std::filesystem::rename(queue, kept);
         std::filesystem::create_directories(queue / "occupied");
         return [queue, kept] {
             std::filesystem::remove_all(queue);
             std::filesystem::rename(kept, queue);
         };
     }},
    {"folder path through a file", "Not a directory (os error 20)",
     [](FakeShell& shell, const std::filesystem::path& data) -> std::function<void()> {
         write_text(data.parent_path() / "a-file", "not a folder");
         shell.data_folder = data.parent_path() / "a-file" / "org.velmora.omvara";
         return [&shell, data] { shell.data_folder = data; };
     }},
    {"no data folder", "no app data folder",
     [](FakeShell& shell, const std::filesystem::path& data) -> std::function<void()> {
         shell.data_folder.reset();
         return [&shell, data] { shell.data_folder = data; };
     }},
};

TEST_F(OfflineQueueTest, AFailedSaveLeavesMemoryAndFileAsTheyWereAndNoTemporaryFile) {
    const auto data = *shell.data_folder;
    const std::vector<std::pair<const char*, std::function<CommandReply()>>> operations = {
        {"stash",
         [&] {
             return stash({sitting("sitting-new", {{"note", std::string(80, 'n')}})});
         }},
        {"ack",
         [&] {
             return ack({"sitting-0", "sitting-1"});
         }},
        {"ack of nothing", [&] { return ack(json::array()); }},
    };
    for (const auto& failure : kSaveFailures) {
        for (const auto& [operation, run] : operations) {
            const auto label = std::string(failure.name) + ", " + operation;
            std::filesystem::remove_all(data);
            app.states.get<OfflineQueue>()->with(
                [](std::vector<json>& records) { records.clear(); });
            fill_with(3);
            const json before = take();
            const std::string file_before = read_text(queue_file());

            const auto repair = failure.make(shell, data);
            const auto reply = run();
            repair();

            EXPECT_FALSE(reply.ok) << label;
            EXPECT_EQ(reply.error, failure.error) << label;
            EXPECT_EQ(take(), before) << label << ": memory changed";
            EXPECT_EQ(read_text(queue_file()), file_before) << label << ": file changed";
            EXPECT_FALSE(std::filesystem::exists(data / "offline_sadhna_queue.json.tmp"))
                << label << ": temporary file left";
            // The next save writes what memory holds, which is what the page was told.
            EXPECT_EQ(stash({}).json, "3") << label;
            EXPECT_EQ(file(), before) << label;
        }
    }
}

TEST_F(OfflineQueueTest, CommandsFromManyThreadsEachSeeAndSaveOneWholeQueue) {
    std::vector<std::thread> pages;
    for (int page = 0; page < 4; ++page)
        pages.emplace_back([this, page] {
            for (int i = 0; i < 25; ++i) {
                const auto id = "page-" + std::to_string(page) + "-sitting-" + std::to_string(i);
                EXPECT_TRUE(stash({sitting(id)}).ok);
                EXPECT_TRUE(take().is_array());
                if (i % 2) {
                    EXPECT_TRUE(ack({id}).ok);
                }
            }
        });
    for (auto& page : pages) page.join();
    EXPECT_EQ(take().size(), 4u * 13);
    EXPECT_EQ(file(), take());
}

TEST_F(OfflineQueueTest, APoisonedLockRefusesEveryCommand) {
    auto queue = app.states.get<OfflineQueue>();
    EXPECT_THROW(queue->with([](auto&) -> int { throw std::logic_error("a task failed inside"); }),
                 std::logic_error);
    for (const auto& reply : {stash({}), ack(json::array()), local("take_offline_queue")})
        EXPECT_EQ(reply.error, "poisoned lock: another task failed inside");
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

}  // namespace
}  // namespace omvara::testing
