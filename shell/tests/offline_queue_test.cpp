/*
 * Exercises the queue of sittings kept offline. stash, take and ack change or read an OfflineQueue
 * state held by the app, and each change is saved as one compact JSON file in the shell's data
 * folder. At start, load reads that file and keeps at most kOfflineQueueCapacity records. It sets
 * any excess or unreadable part aside in a sibling file and tells the user once. When the disk
 * refuses a save or a set-aside, memory stays ahead of the file and one delayed retry is queued. A
 * fresh App over the same shell stands for a restart, and disk failures are made with resource
 * limits, /dev/full, folders in the way and overlong paths, each undone by a returned repair.
 */
#include "queue/offline_queue.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <iostream>
#include <thread>

#include "base/bounded_json.hpp"
#include "base/command_error.hpp"
#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

// A minimal record with the given id and a duration of 30, merged into any extra members; the id
// overwrites one already in them.
json sitting(const std::string& id, json extra = json::object()) {
    extra["client_session_uuid"] = id;
    extra["duration_minutes"] = 30;
    return extra;
}

std::string id_of_length(size_t bytes, char fill = 'a') {
    return std::string(bytes, fill);
}

// `levels` openings then as many closings, so nested(2, "[", "]") is "[[]]".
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
        // Goes through the same command dispatch a page uses, so the reply carries ok, the error
        // text and the result as JSON text.
        return local("stash_offline_queue", {{"sessions", sessions}});
    }
    CommandReply ack(const json& ids) { return local("ack_offline_queue", {{"ids", ids}}); }
    // Parses the returned array; taking leaves the queue as it is.
    json take() { return json::parse(local("take_offline_queue").json); }
    json file() { return json::parse(read_text(queue_file())); }

    // Set-aside files carry the queue file's name plus a suffix, so they are found by prefix in
    // the data folder.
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
        // Ids run from sitting-0 upward; the ASSERT stops the calling test if the stash is
        // refused.
        for (size_t i = 0; i < count; ++i)
            records.push_back(sitting("sitting-" + std::to_string(i)));
        ASSERT_TRUE(stash(records.get<std::vector<json>>()).ok);
    }
};

// An id must be a string of 8 to 64 bytes, counted in bytes. The 7- and 65-byte ids, the numeric
// id, a missing id and non-object entries are dropped. The 4-character, 8-byte id is kept as the
// third record. The reply is the number now queued.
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

// The second copy in the same call is dropped, and so is the third copy in the next call, so that
// call adds only sitting-2 and answers 2.
TEST_F(OfflineQueueTest, TheFirstCopyOfAnIdWinsWithinAndAcrossCalls) {
    ASSERT_TRUE(stash({sitting("sitting-1", {{"note", "first"}}),
                       sitting("sitting-1", {{"note", "second"}})})
                    .ok);
    EXPECT_EQ(stash({sitting("sitting-1", {{"note", "third"}}), sitting("sitting-2")}).json, "2");
    EXPECT_EQ(take()[0]["note"], "first");
    EXPECT_EQ(file(), take());
}

// The file is deleted first, so its return shows that a stash of nothing still writes the whole
// queue.
TEST_F(OfflineQueueTest, EmptyStashStillSavesAndAnswersTheCount) {
    fill_with(2);
    std::filesystem::remove(queue_file());
    EXPECT_EQ(stash({}).json, "2");
    EXPECT_EQ(file().size(), 2u);
}

// 499 plus three leaves room for one. new-one-1 goes to the end and the other two are not kept, so
// the reply fails even though a change was saved.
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
    // 9007199254740993 is 2^53 + 1, which a double would round to 2^53, so equality shows the
    // integer passes through exactly, along with the nested and non-ASCII members.
    const json record = sitting("sitting-x", {{"zeta", {1, 2.5, "three", nullptr, true}},
                                              {"alpha", {{"nested", "✓"}}},
                                              {"big", 9007199254740993ull}});
    ASSERT_TRUE(stash({record}).ok);
    EXPECT_EQ(take(), json::array({record}));
    // A second take returns the same, since take removes nothing.
    EXPECT_EQ(take(), json::array({record}));
}

TEST_F(OfflineQueueTest, FileIsCompactWithMembersInByteOrder) {
    // Keys are in byte order, with "B" (0x42) before "a" and "b", and there are no spaces. The
    // temporary file the save writes through must be gone afterwards.
    ASSERT_TRUE(stash({{{"client_session_uuid", "sitting-1"}, {"b", 1}, {"B", 2}, {"a", "é"}}}).ok);
    EXPECT_EQ(read_text(queue_file()),
              R"([{"B":2,"a":"é","b":1,"client_session_uuid":"sitting-1"}])");
    EXPECT_FALSE(std::filesystem::exists(*shell.data_folder / "offline_sadhna_queue.json.tmp"));
}

TEST_F(OfflineQueueTest, AckRemovesTheGivenIdsAndRecordsWithoutId) {
    // The comma expression makes the folder before the path is written. The file is written by
    // hand with a record lacking an id, which load keeps.
    write_text((std::filesystem::create_directories(*shell.data_folder), queue_file()),
               json::array({sitting("sitting-1"),
                            {{"hand", "edited"}},
                            sitting("sitting-2"),
                            sitting("sitting-3")})
                   .dump());
    load_offline_queue(app);
    // The unknown id is ignored and the id-less record goes too, leaving 2; an ack of nothing
    // still answers the count.
    EXPECT_EQ(ack({"sitting-2", "never-stashed"}).json, "2");
    EXPECT_EQ(file(), json::array({sitting("sitting-1"), sitting("sitting-3")}));
    EXPECT_EQ(ack(json::array()).json, "2");
}

// Index i holds no id when i is a multiple of ten and sitting-(i % 450) otherwise, so indexes 450
// to 499 repeat ids 0 to 49 within the first 500.
TEST_F(OfflineQueueTest, LoadKeepsTheFirstRecordsUnfilteredAndSetsTheRestAsideOnce) {
    json records = json::array();
    for (int i = 0; i < 700; ++i)
        records.push_back(i % 10 == 0 ? json{{"no", "id"}}
                                      : sitting("sitting-" + std::to_string(i % 450)));
    std::filesystem::create_directories(*shell.data_folder);
    // Indented and padded with whitespace, so load does not rely on the compact form it writes
    // itself.
    write_text(queue_file(), "\n  " + records.dump(2) + "\n");
    ::testing::internal::CaptureStderr();
    load_offline_queue(app);
    const std::string log = ::testing::internal::GetCapturedStderr();

    // The first 500 are kept as they stand, duplicates and id-less records included; the last 200
    // go to a single excess file.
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

    // Load filled the queue to capacity, so a new sitting is refused.
    EXPECT_EQ(stash({sitting("brand-new-1")}).error, "offline queue is full");
    const auto left = ack({"sitting-1"});
    // The ack removes the 50 id-less records (indexes 0, 10, ..., 490) and both copies of
    // sitting-1 (indexes 1 and 451): 500 - 50 - 2 = 448.
    EXPECT_EQ(left.json, std::to_string(500 - 50 - 2));

    // A restart reads the rewritten 448-record file, which is within capacity, so nothing more is
    // set aside or told.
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
    // Records are added until the text passes 10u << 20 = 10485760 bytes.
    while (text.size() < 10u << 20) {
        if (count) text += ',';
        text += sitting("sitting-" + std::to_string(count++), {{"notes", padding}}).dump();
    }
    write_text(queue_file(), text + "]");
    ::testing::internal::CaptureStderr();
    load_offline_queue(app);
    ::testing::internal::GetCapturedStderr();
    const json loaded = take();
    // The first 500 stay; every later record is in the excess file, in order and none lost.
    ASSERT_EQ(loaded.size(), kOfflineQueueCapacity);
    EXPECT_EQ(loaded.back()["client_session_uuid"], "sitting-499");
    const auto aside = files_named("offline_sadhna_queue.json.excess-");
    ASSERT_EQ(aside.size(), 1u);
    const json rest = json::parse(read_text(aside[0]));
    ASSERT_EQ(rest.size(), count - kOfflineQueueCapacity);
    EXPECT_EQ(rest.front()["client_session_uuid"], "sitting-500");
    EXPECT_EQ(rest.back()["client_session_uuid"], "sitting-" + std::to_string(count - 1));
}

// The file as the app writes it, records numbered from 0.
std::string queue_text(int count) {
    // Compact records joined by commas with no spaces.
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + sitting("sitting-" + std::to_string(i)).dump();
    return text + "]";
}

// `text` with the `nth` occurrence (from 0) of `from` replaced by `to`.
std::string damaged(std::string text, const std::string& from, int nth, const std::string& to) {
    // Each further search starts one byte past the last match; for example, damaged("a-a-a", "a",
    // 1, "b") is "a-b-a".
    size_t at = text.find(from);
    for (int i = 0; i < nth; ++i) at = text.find(from, at + 1);
    return text.replace(at, from.size(), to);
}

std::vector<std::string> ids_of(const json& records) {
    std::vector<std::string> ids;
    // An id-less record shows as "-", so it still holds a place in the compared list.
    for (const auto& record : records) ids.push_back(record.value("client_session_uuid", "-"));
    return ids;
}

// The ids of `count` numbered sittings, without the one numbered `missing`.
std::vector<std::string> sittings_but(int count, int missing) {
    std::vector<std::string> ids;
    // A `missing` of -1 matches no index, so every id is listed.
    for (int i = 0; i < count; ++i)
        if (i != missing) ids.push_back("sitting-" + std::to_string(i));
    return ids;
}

TEST_F(OfflineQueueTest, ADamagedFileKeepsEveryRecordThatParsesAndSetsAsideOnlyTheRest) {
    const std::string ten = queue_text(10);
    const std::string record_3 = sitting("sitting-3").dump();
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> kept;
        std::string unreadable;  // what is set aside, empty for nothing
    };
    // Load goes record by record: each record that parses is kept, and only the broken bytes are
    // set aside, several pieces one per line, as with the lost opening brace. A lost comma between
    // records costs nothing, and empty elements are skipped. An empty file is an empty queue. A
    // record past the depth limit, or a whole value that is not an array, goes aside entire. With
    // the hundred thousand brackets, the outer array is the container and its one element goes
    // aside.
    const std::vector<Case> cases = {
        {"a byte that is not UTF-8 in a value", damaged(ten, "sitting-3", 0, "sitt\xFFng-3"),
         sittings_but(10, 3), damaged(record_3, "sitting-3", 0, "sitt\xFFng-3")},
        {"a quote lost, which turns every later string inside out",
         damaged(ten, "sitting-3\"", 0, "sitting-3"), sittings_but(10, 3),
         damaged(record_3, "sitting-3\"", 0, "sitting-3") + ","},
        // Its first member's comma now ends it.
        {"an opening brace lost", damaged(ten, "{", 3, "x"), sittings_but(10, 3),
         "x\"client_session_uuid\":\"sitting-3\"\n\"duration_minutes\":30}"},
        {"a closing brace lost, which leaves every later bracket one deep",
         damaged(ten, "}", 3, "x"), sittings_but(10, 3),
         record_3.substr(0, record_3.size() - 1) + "x,"},
        {"the comma between two records lost", damaged(ten, "},{", 3, "}x{"), sittings_but(10, -1),
         ""},
        {"cut short in the middle of a record", ten.substr(0, ten.find(record_3) + 20),
         sittings_but(3, -1), record_3.substr(0, 20)},
        {"empty elements", "[,{\"client_session_uuid\":\"sitting-0\"},,]", {"sitting-0"}, ""},
        {"text after the array", queue_text(2) + " trailing", sittings_but(2, -1), "trailing"},
        {"not an array",
         R"({"client_session_uuid":"sitting-1"})",
         {},
         R"({"client_session_uuid":"sitting-1"})"},
        {"no JSON at all", "\xFF\xFE[", {}, "\xFF\xFE["},
        {"an empty file", "", {}, ""},
        {"nested deeper than any record may be",
         "[" + nested(200, "{\"a\":", "}") + "]",
         {},
         nested(200, "{\"a\":", "}")},
        {"a hundred thousand brackets", nested(100000, "[", "]"), {}, nested(99999, "[", "]")},
    };
    for (const auto& c : cases) {
        // Wiped and rewritten per case, with a new App and queue state, as a fresh process would
        // find it.
        std::filesystem::remove_all(*shell.data_folder);
        std::filesystem::create_directories(*shell.data_folder);
        write_text(queue_file(), c.text);
        shell.notifications.clear();
        App fresh_process{context(), shell, {}};
        fresh_process.states.manage(std::make_shared<OfflineQueue>());
        ::testing::internal::CaptureStderr();
        load_offline_queue(fresh_process);
        const std::string log = ::testing::internal::GetCapturedStderr();

        const json loaded = take_offline_queue(fresh_process);
        EXPECT_EQ(ids_of(loaded), c.kept) << c.name;
        // The file is rewritten to what loaded, so only the set-aside copy keeps the damage.
        EXPECT_EQ(json::parse(read_text(queue_file())), loaded) << c.name << ": file rewritten";
        const auto aside = moved_aside();
        if (c.unreadable.empty()) {
            EXPECT_TRUE(aside.empty()) << c.name;
            EXPECT_TRUE(shell.notifications.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_TRUE(read_text(aside[0]) == c.unreadable) << c.name << ": " << read_text(aside[0]);
        ASSERT_EQ(shell.notifications.size(), 1u) << c.name;
        const std::string where = aside[0].string();
        // One message when nothing could be read, another naming the count kept when part could.
        const std::string told =
            c.kept.empty()
                ? "Omvara's file of sittings kept offline could not be read. It is set aside, "
                  "safe, in " +
                      where + "."
                : "Part of Omvara's file of sittings kept offline could not be read. It is set "
                  "aside, safe, in " +
                      where + "; the " + std::to_string(c.kept.size()) +
                      " sittings that could be read are kept.";
        EXPECT_EQ(shell.notifications[0].body, told) << c.name;
        EXPECT_EQ(log, "omvara: " + told + "\n") << c.name;
        // Told once: the file now loads as it is.
        App next_start{context(), shell, {}};
        next_start.states.manage(std::make_shared<OfflineQueue>());
        load_offline_queue(next_start);
        EXPECT_EQ(take_offline_queue(next_start), loaded) << c.name;
        EXPECT_EQ(shell.notifications.size(), 1u) << c.name;
    }
}

TEST_F(OfflineQueueTest, WhatIsNoFileAtTheQueuePathIsMovedAsideWithoutBlocking) {
    // Each makes the queue path something other than a regular file. Reading a FIFO with no writer
    // would wait forever, so load has to return and move it aside.
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
        cases = {
            {"a pipe no one writes to",
             [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
            {"a folder", [](const auto& path) { std::filesystem::create_directories(path / "x"); }},
            {"a link to a pipe",
             [](const auto& path) {
                 ASSERT_EQ(::mkfifo((path.string() + "-pipe").c_str(), 0600), 0);
                 std::filesystem::create_symlink(path.string() + "-pipe", path);
             }},
        };
    for (const auto& [name, make] : cases) {
        std::filesystem::remove_all(*shell.data_folder);
        std::filesystem::create_directories(*shell.data_folder);
        make(queue_file());
        shell.notifications.clear();
        ::testing::internal::CaptureStderr();
        App fresh_process{context(), shell, {}};
        fresh_process.states.manage(std::make_shared<OfflineQueue>());
        load_offline_queue(fresh_process);
        ::testing::internal::GetCapturedStderr();

        const auto aside = moved_aside();
        ASSERT_EQ(aside.size(), 1u) << name;
        EXPECT_EQ(shell.notifications.size(), 1u) << name;
        EXPECT_EQ(take_offline_queue(fresh_process), json::array()) << name;
        // With the path free again, the next stash writes a new file holding just that sitting.
        EXPECT_EQ(stash_offline_queue(fresh_process, json::array({sitting("sitting-9")})), 1u)
            << name;
        EXPECT_EQ(ids_of(file()), std::vector<std::string>{"sitting-9"}) << name;
    }
}

// Lowers the largest file this process may write, as a full disk would stop it.
std::function<void()> limit_file_size(rlim_t bytes) {
    // Static so that the capture-free repair lambda can restore the old limit. With SIGXFSZ
    // ignored, a write past the limit fails with EFBIG instead of ending the process.
    static rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return [] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
        std::cerr.clear();  // a captured line may have met the limit too
    };
}

// Moves the queue file to a folder whose path leaves room for the file's name but not for a
// longer one beside it, so that nothing can be made there (limits on open files would stop
// the sanitizers' own runtime instead). The repair moves it back.
std::function<void()> leave_no_room_for_names(FakeShell& shell) {
    const auto data = *shell.data_folder;
    auto deep = data.parent_path() / "deep";
    while (deep.string().size() + 201 < 4040) deep /= std::string(200, 'd');
    deep /= std::string(4050 - deep.string().size() - 1, 'e');
    std::filesystem::create_directories(deep);
    std::filesystem::rename(data / kOfflineQueueFile, deep / kOfflineQueueFile);
    // From here the app reads and writes in the deep folder.
    shell.data_folder = deep;
    // The shell is captured by reference; it outlives the repair.
    return [&shell, data, deep] {
        std::filesystem::rename(deep / kOfflineQueueFile, data / kOfflineQueueFile);
        shell.data_folder = data;
    };
}

// Ways the file set aside at load fails to reach the disk, even for root.
struct AsideFailure {
    const char* name;
    int records;  // in the queue file; all beyond the capacity go aside
    // Breaks the disk for one round and returns what undoes it.
    std::function<std::function<void()>(FakeShell&)> make;
};

const AsideFailure kAsideFailures[] = {
    {"when it is made", 510, leave_no_room_for_names},
    {"in the middle of writing it", 700, [](FakeShell&) { return limit_file_size(1000); }},
    // Ten records fit stdio's buffer, so only the flush finds the disk full.
    {"when it is flushed", 510, [](FakeShell&) { return limit_file_size(100); }},
};

// Until the excess is aside, the file is its only copy, so it is not overwritten. Memory holds the
// first 500, and the ack applies there while its reply reports the refusal. No excess file
// appears, and nothing is moved aside as unreadable.
TEST_F(OfflineQueueTest, AFileWhoseExcessCannotBeSetAsideIsNeverWrittenOverUntilItLoads) {
    for (const auto& failure : kAsideFailures) {
        std::filesystem::remove_all(*shell.data_folder);
        std::filesystem::create_directories(*shell.data_folder);
        write_text(queue_file(), queue_text(failure.records));
        const std::string original = read_text(queue_file());
        shell.notifications.clear();
        shell.delayed_background_tasks.clear();
        App fresh_process{context(), shell, {}};
        fresh_process.states.manage(std::make_shared<OfflineQueue>());

        ::testing::internal::CaptureStderr();
        // The disk is broken before load, so load meets the failure.
        auto repair = failure.make(shell);
        load_offline_queue(fresh_process);
        const auto first_take = take_offline_queue(fresh_process);
        // A page acknowledges two of what it took, and the disk is still full.
        const auto ack_reply = [&] {
            try {
                ack_offline_queue(fresh_process, {"sitting-0", "sitting-1"});
                return std::string("saved");
            } catch (const CommandError& e) {
                return std::string(e.what());
            }
        }();
        // Repaired before the captured stderr is read, since the size limit applies to that output
        // too.
        repair();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(first_take.size(), kOfflineQueueCapacity) << failure.name;
        EXPECT_TRUE(
            ack_reply.starts_with("the file of sittings kept offline is not written over "
                                  "until it can be read: what it holds beyond what "
                                  "Omvara keeps could not be set aside: "))
            << failure.name << ": " << ack_reply;
        EXPECT_TRUE(read_text(queue_file()) == original) << failure.name << ": written over";
        EXPECT_TRUE(files_named("offline_sadhna_queue.json.excess-").empty()) << failure.name;
        EXPECT_TRUE(moved_aside().empty()) << failure.name << ": taken for unreadable";
        // The ack already holds in memory: 500 - 2 = 498.
        EXPECT_EQ(take_offline_queue(fresh_process).size(), kOfflineQueueCapacity - 2);

        // Once the disk has room the retry loads it, sets the excess aside and keeps the ack.
        ASSERT_EQ(shell.delayed_background_tasks.size(), 1u) << failure.name;
        // One retry is queued, with the kOfflineQueueRetry delay.
        EXPECT_EQ(shell.delayed_background_tasks[0].first, kOfflineQueueRetry);
        ::testing::internal::CaptureStderr();
        // Run after the repair, the retry does the load's work again.
        shell.delayed_background_tasks[0].second({});
        ::testing::internal::GetCapturedStderr();
        const auto excess = files_named("offline_sadhna_queue.json.excess-");
        ASSERT_EQ(excess.size(), 1u) << failure.name;
        EXPECT_EQ(json::parse(read_text(excess[0])).size(),
                  static_cast<size_t>(failure.records) - kOfflineQueueCapacity)
            << failure.name;
        // The file ends up with sitting-2 through sitting-499, so the ack survives the reload.
        std::vector<std::string> left = sittings_but(kOfflineQueueCapacity, -1);
        left.erase(left.begin(), left.begin() + 2);
        EXPECT_EQ(ids_of(file()), left) << failure.name;
        EXPECT_EQ(take_offline_queue(fresh_process), file()) << failure.name;
    }
}

TEST_F(OfflineQueueTest, ASittingNestedTooDeepIsRefusedAndTheDeepestAcceptedOneLoadsAgain) {
    fill_with(1);
    // Written as text: a value this deep cannot even be built or written by the test.
    const auto sitting_text = [](size_t levels) {
        return R"({"client_session_uuid":"sitting-deep","deep":)" + nested(levels - 1, "[", "]") +
               "}";
    };
    const auto stash_text = [&](size_t levels) {
        // Raw text through dispatch_command, so the arguments are parsed from text as a page's
        // would be.
        return dispatch_command(app, {"main", app.ctx.local_origin, "stash_offline_queue",
                                      R"({"sessions":[)" + sitting_text(levels) + "]}"});
    };
    // The arguments' object and the sessions array take two of the levels.
    for (size_t levels : {size_t{kJsonDepthLimit - 1}, size_t{50000}}) {
        // With the two outer levels, a record of L levels makes L + 2. kJsonDepthLimit - 1 is one
        // over the limit, and 50000 checks that a far deeper value is refused the same way.
        const auto reply = stash_text(levels);
        EXPECT_FALSE(reply.ok) << levels;
        EXPECT_EQ(reply.error,
                  "invalid args for command `stash_offline_queue`: nested deeper than 128 levels");
        // The refused call leaves only the record from fill_with.
        EXPECT_EQ(take().size(), 1u);
    }

    // kJsonDepthLimit - 2 reaches the limit exactly and is stored; the restart must load it as a
    // record, so what stash accepts also loads.
    ASSERT_TRUE(stash_text(kJsonDepthLimit - 2).ok);
    App next_start{context(), shell, {}};
    next_start.states.manage(std::make_shared<OfflineQueue>());
    load_offline_queue(next_start);
    EXPECT_EQ(take_offline_queue(next_start),
              json::array({sitting("sitting-0"), json::parse(sitting_text(kJsonDepthLimit - 2))}));
    EXPECT_TRUE(moved_aside().empty());
}

TEST_F(OfflineQueueTest, AMissingFileOrFolderIsAnEmptyQueue) {
    // Neither file nor folder exists, and load creates neither.
    load_offline_queue(app);
    EXPECT_EQ(take(), json::array());
    EXPECT_FALSE(std::filesystem::exists(*shell.data_folder));
}

// Ways a save really fails, even for root: each breaks the folder and returns a repair.
struct SaveFailure {
    const char* name;
    const char* error;
    // Breaks the disk after the queue is saved and returns what undoes it; `error` is the expected
    // reply text.
    std::function<std::function<void()>(FakeShell&, const std::filesystem::path& data)> make;
};

const SaveFailure kSaveFailures[] = {
    {"disk full", "No space left on device (os error 28)",
     [](FakeShell&, const std::filesystem::path& data) -> std::function<void()> {
         // Writes to the temporary name land on /dev/full, which fails them with ENOSPC.
         std::filesystem::create_symlink("/dev/full", data / "offline_sadhna_queue.json.tmp");
         return [] {};
     }},
    {"file size limit", "File too large (os error 27)",
     [](FakeShell&, const std::filesystem::path&) { return limit_file_size(40); }},
    {"temporary name taken by a folder", "Is a directory (os error 21)",
     [](FakeShell&, const std::filesystem::path& data) -> std::function<void()> {
         const auto blocker = data / "offline_sadhna_queue.json.tmp";
         // A folder at the temporary name cannot be opened as a file.
         std::filesystem::create_directory(blocker);
         return [blocker] { std::filesystem::remove(blocker); };
     }},
    {"queue file name taken by a folder", "Is a directory (os error 21)",
     [](FakeShell&, const std::filesystem::path& data) -> std::function<void()> {
         const auto queue = data / kOfflineQueueFile;
         const auto kept = data / "kept-aside";
         // The real file moves away and a non-empty folder takes its name, so that name can be
         // neither written nor replaced; the repair brings the file back.
         std::filesystem::rename(queue, kept);
         std::filesystem::create_directories(queue / "occupied");
         return [queue, kept] {
             std::filesystem::remove_all(queue);
             std::filesystem::rename(kept, queue);
         };
     }},
    {"folder path through a file", "Not a directory (os error 20)",
     [](FakeShell& shell, const std::filesystem::path& data) -> std::function<void()> {
         // A data folder below a regular file cannot be made, so the save fails with ENOTDIR.
         write_text(data.parent_path() / "a-file", "not a folder");
         shell.data_folder = data.parent_path() / "a-file" / "org.velmora.omvara";
         return [&shell, data] { shell.data_folder = data; };
     }},
    {"no data folder", "no app data folder",
     [](FakeShell& shell, const std::filesystem::path& data) -> std::function<void()> {
         // With no data folder at all, the app's own error text is returned.
         shell.data_folder.reset();
         return [&shell, data] { shell.data_folder = data; };
     }},
};

// Each failure meets each operation. The reply fails with the OS text, memory keeps the change,
// and the file stays as before. A single delayed retry saves the change later.
TEST_F(OfflineQueueTest, AFailedSaveKeepsTheChangeInMemoryTellsOnceAndSavesItLater) {
    const auto data = *shell.data_folder;
    const json new_sitting = sitting("sitting-new", {{"note", std::string(80, 'n')}});
    struct Operation {
        const char* name;
        std::function<CommandReply()> run;
        std::vector<std::string> after;  // the ids memory holds afterwards
        bool brings_a_sitting;
    };
    const std::vector<Operation> operations = {
        {"stash",
         [&] { return stash({new_sitting}); },
         {"sitting-0", "sitting-1", "sitting-2", "sitting-new"},
         true},
        {"ack",
         [&] {
             return ack({"sitting-0", "sitting-1"});
         },
         {"sitting-2"},
         false},
        {"ack of nothing",
         [&] { return ack(json::array()); },
         {"sitting-0", "sitting-1", "sitting-2"},
         false},
    };
    for (const auto& failure : kSaveFailures) {
        for (const auto& operation : operations) {
            const auto label = std::string(failure.name) + ", " + operation.name;
            std::filesystem::remove_all(data);
            // The folder is wiped each round, so memory is emptied too.
            app.states.get<OfflineQueue>()->with([](QueueState& state) { state = {}; });
            fill_with(3);
            const std::string file_before = read_text(queue_file());
            shell.notifications.clear();
            shell.delayed_background_tasks.clear();

            // Broken only after fill_with saved, so file_before is the three-record file.
            const auto repair = failure.make(shell, data);
            ::testing::internal::CaptureStderr();
            const auto reply = operation.run();
            ::testing::internal::GetCapturedStderr();
            repair();

            // The page is told, so it keeps its own copy; the app keeps the change in memory.
            EXPECT_FALSE(reply.ok) << label;
            EXPECT_EQ(reply.error, failure.error) << label;
            EXPECT_EQ(ids_of(take()), operation.after) << label;
            EXPECT_EQ(read_text(queue_file()), file_before) << label << ": file changed";
            EXPECT_FALSE(std::filesystem::exists(data / "offline_sadhna_queue.json.tmp"))
                << label << ": temporary file left";
            // Only a stash brings a new sitting, so only it notifies.
            if (operation.brings_a_sitting) {
                ASSERT_EQ(shell.notifications.size(), 1u) << label;
                EXPECT_EQ(shell.notifications[0].body,
                          std::string("Your sitting is kept in Omvara, but not yet on disk (") +
                              failure.error +
                              "). It is saved as soon as it can be; keep Omvara running until "
                              "then.")
                    << label;
            } else {
                EXPECT_TRUE(shell.notifications.empty()) << label;
            }

            // One retry waits, and once the disk takes it the file holds what memory holds.
            ASSERT_EQ(shell.delayed_background_tasks.size(), 1u) << label;
            ::testing::internal::CaptureStderr();
            // Run after the repair, the retry writes what memory holds and logs once.
            shell.delayed_background_tasks[0].second({});
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "omvara: the sittings kept offline are saved now\n")
                << label;
            EXPECT_EQ(ids_of(file()), operation.after) << label;
            // A retry that succeeds queues nothing further.
            EXPECT_EQ(shell.delayed_background_tasks.size(), 1u) << label << ": no further retry";
        }
    }
}

// The second stash finds sitting-new already in memory yet still fails, since the save fails. Once
// the blocker is gone, the next stash saves all three, and the retry then finds the file current
// and leaves it alone.
TEST_F(OfflineQueueTest, AFailedSaveIsMadeGoodByTheNextChangeAndTheRetryThenDoesNothing) {
    fill_with(1);
    const auto blocker = *shell.data_folder / "offline_sadhna_queue.json.tmp";
    std::filesystem::create_directory(blocker);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(stash({sitting("sitting-new")}).ok);
    EXPECT_FALSE(stash({sitting("sitting-new")}).ok);  // the page tries again
    EXPECT_EQ(shell.notifications.size(), 1u) << "told once";
    std::filesystem::remove(blocker);
    EXPECT_EQ(stash({sitting("sitting-newer")}).json, "3");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids_of(file()),
              (std::vector<std::string>{"sitting-0", "sitting-new", "sitting-newer"}));

    const std::string file_before = read_text(queue_file());
    ASSERT_EQ(shell.delayed_background_tasks.size(), 1u);
    shell.delayed_background_tasks[0].second({});
    EXPECT_EQ(read_text(queue_file()), file_before);
}

TEST_F(OfflineQueueTest, TheFileAndItsFolderAreTheMembersAloneWhateverTheUmask) {
    // umask 0 and 0755 folders, so any narrower mode afterwards comes from the app.
    const mode_t umask_before = ::umask(0);
    std::filesystem::create_directories(shell.data_folder->parent_path());
    ::chmod(shell.data_folder->parent_path().c_str(), 0755);
    std::filesystem::create_directories(*shell.data_folder);
    ::chmod(shell.data_folder->c_str(), 0755);  // as an earlier version left it
    fill_with(1);
    ::umask(umask_before);
    const auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    // The app's folder becomes 0700 and the file 0600, while the parent folder keeps 0755.
    EXPECT_EQ(mode(*shell.data_folder), 0700u);
    EXPECT_EQ(mode(queue_file()), 0600u);
    EXPECT_EQ(mode(shell.data_folder->parent_path()), 0755u) << "a folder not the app's own";
}

TEST_F(OfflineQueueTest, CommandsFromManyThreadsEachSeeAndSaveOneWholeQueue) {
    std::vector<std::thread> pages;
    // Four pages stash 25 each and ack the odd-numbered ones: 25 - 12 = 13 stay per page, 52 in
    // all.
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
    // The file matches memory, so saves from different threads did not interleave.
    EXPECT_EQ(file(), take());
}

TEST_F(OfflineQueueTest, APoisonedLockRefusesEveryCommand) {
    auto queue = app.states.get<OfflineQueue>();
    // A throw inside with() poisons the lock.
    EXPECT_THROW(queue->with([](auto&) -> int { throw std::logic_error("a task failed inside"); }),
                 std::logic_error);
    // Every command then refuses with the same error, and nothing reaches the disk.
    for (const auto& reply : {stash({}), ack(json::array()), local("take_offline_queue")})
        EXPECT_EQ(reply.error, "poisoned lock: another task failed inside");
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

}  // namespace
}  // namespace omvara::testing
