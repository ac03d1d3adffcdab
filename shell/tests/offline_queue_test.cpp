#include "offline_queue.hpp"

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

class OfflineQueueTest : public CoreTest {
  protected:
    // A vector, so that a single braced record is not taken for the array itself.
    CommandReply stash(const std::vector<json>& sessions) {
        return local("stash_offline_queue", {{"sessions", sessions}});
    }
    CommandReply ack(const json& ids) { return local("ack_offline_queue", {{"ids", ids}}); }
    json take() { return json::parse(local("take_offline_queue").json); }
    json file() { return json::parse(read_text(queue_file())); }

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

TEST_F(OfflineQueueTest, LoadKeepsEveryRecordOfTheFileUnfiltered) {
    json records = json::array();
    for (int i = 0; i < 700; ++i)
        records.push_back(i % 10 == 0 ? json{{"no", "id"}}
                                      : sitting("sitting-" + std::to_string(i % 650)));
    std::filesystem::create_directories(*shell.data_folder);
    write_text(queue_file(), "\n  " + records.dump(2) + "\n");
    load_offline_queue(app);
    EXPECT_EQ(take().size(), 700u);
    EXPECT_EQ(stash({sitting("brand-new-1")}).error, "offline queue is full");
    EXPECT_EQ(take().size(), 700u);
    const auto left = ack({"sitting-1"});
    EXPECT_EQ(left.json, std::to_string(700 - 70 - 2));
}

TEST_F(OfflineQueueTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
    const char* bad_files[] = {R"({"client_session_uuid":"sitting-1"})",
                               R"([{"client_session_uuid":"sitt)", R"([] trailing)", "",
                               "\xFF\xFE["};
    for (const char* bad : bad_files) {
        std::filesystem::remove_all(*shell.data_folder);
        std::filesystem::create_directories(*shell.data_folder);
        write_text(queue_file(), bad);
        App fresh_process{context(), shell, {}};
        fresh_process.states.manage(std::make_shared<OfflineQueue>());
        load_offline_queue(fresh_process);
        EXPECT_EQ(take_offline_queue(fresh_process), json::array()) << bad;
        EXPECT_FALSE(std::filesystem::exists(queue_file())) << bad;

        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(*shell.data_folder))
            if (entry.path().filename().string().starts_with(
                    "offline_sadhna_queue.json.unreadable-"))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << bad;
        EXPECT_EQ(read_text(aside[0]), bad);
        EXPECT_EQ(stash_offline_queue(fresh_process, json::array({sitting("sitting-9")})), 1u);
        EXPECT_EQ(read_text(aside[0]), bad);
    }
}

TEST_F(OfflineQueueTest, AMissingFileOrFolderIsAnEmptyQueue) {
    load_offline_queue(app);
    EXPECT_EQ(take(), json::array());
    EXPECT_FALSE(std::filesystem::exists(*shell.data_folder));
}

TEST_F(OfflineQueueTest, SaveFailuresKeepTheChangeInMemoryAndTheOldFile) {
    fill_with(1);
    const std::string before = read_text(queue_file());
    const auto blocker = *shell.data_folder / "offline_sadhna_queue.json.tmp";
    std::filesystem::create_directory(blocker);  // the temporary file cannot be opened
    const auto reply = stash({sitting("sitting-new")});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Is a directory (os error 21)");
    EXPECT_EQ(read_text(queue_file()), before);
    EXPECT_EQ(take().size(), 2u);
    std::filesystem::remove(blocker);
    EXPECT_EQ(stash({}).json, "2");
    EXPECT_EQ(file().size(), 2u);
}

TEST_F(OfflineQueueTest, SaveFailsWhenTheFolderCannotBeMade) {
    shell.data_folder = folder / "a-file" / "org.velmora.omvara";
    write_text(folder / "a-file", "not a folder");
    const auto reply = stash({sitting("sitting-1")});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Not a directory (os error 20)");
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(OfflineQueueTest, NoDataFolder) {
    shell.data_folder.reset();
    EXPECT_EQ(stash({sitting("sitting-1")}).error, "no app data folder");
    EXPECT_EQ(take().size(), 1u);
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
