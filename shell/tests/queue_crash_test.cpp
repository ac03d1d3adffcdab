// A process killed at any moment during saves leaves a complete queue file holding every sitting
// it had reported as saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

// posix_spawn takes the environment explicitly; passing environ gives the writer this test's own.
extern char** environ;

namespace {

struct Outcome {
    std::set<std::string> kept;    // reported saved
    std::set<std::string> handed;  // announced for acknowledgement: may or may not be left
};

// Runs the writer for `lifetime`, kills it with SIGKILL and reads what it reported.
Outcome run_and_kill(const std::filesystem::path& folder, int run,
                     std::chrono::milliseconds lifetime) {
    // The report sits beside the queue folder, not in it, and O_TRUNC clears it so only this run's
    // lines are read.
    const auto report = folder.parent_path() / "report.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string folder_text = folder.string(), run_text = std::to_string(run);
    const char* argv[] = {QUEUE_CRASH_WRITER, folder_text.c_str(), run_text.c_str(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(
        posix_spawn(&pid, QUEUE_CRASH_WRITER, &actions, nullptr, const_cast<char**>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    // SIGKILL cannot be caught, so the writer stops wherever it is. With 5 to 120 ms that may be
    // before its first save or partway through one.
    std::this_thread::sleep_for(lifetime);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    Outcome outcome;
    std::ifstream in(report);
    // Each line is a word and an id; words other than kept and handing are ignored.
    for (std::string word, id; in >> word >> id;) {
        if (word == "kept") outcome.kept.insert(id);
        if (word == "handing") outcome.handed.insert(id);
    }
    return outcome;
}

TEST(QueueCrash, EveryKillLeavesACompleteFileWithEverySavedSitting) {
    const auto base =
        std::filesystem::temp_directory_path() / ("omvara-crash-" + std::to_string(getpid()));
    const auto folder = base / "org.velmora.omvara";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    // A fixed seed gives the same forty lifetimes every time, so a failure repeats.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> lifetime_ms(5, 120);

    std::set<std::string> must_hold;
    int saves_seen = 0;
    for (int run = 0; run < 40; ++run) {
        const Outcome outcome =
            run_and_kill(folder, run, std::chrono::milliseconds(lifetime_ms(random)));
        must_hold.insert(outcome.kept.begin(), outcome.kept.end());
        // A sitting handed on for acknowledgement may legitimately have left the file, so it no
        // longer must survive.
        for (const auto& id : outcome.handed) must_hold.erase(id);
        saves_seen += static_cast<int>(outcome.kept.size());

        const auto file = folder / "offline_sadhna_queue.json";
        // A missing file is allowed only while nothing must be held, for example when every run so
        // far was killed before its first save.
        if (!std::filesystem::exists(file)) {
            ASSERT_TRUE(must_hold.empty()) << "run " << run;
            continue;
        }
        std::ifstream in(file);
        // Without exceptions, a torn file parses to a discarded value instead of throwing, and the
        // is_array check reports it as a failure.
        const auto queue = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        ASSERT_TRUE(queue.is_array())
            << "run " << run << ": the queue file is not a complete array";
        std::set<std::string> held;
        for (const auto& record : queue)
            held.insert(record["client_session_uuid"].get<std::string>());
        EXPECT_EQ(held.size(), queue.size()) << "run " << run << ": a sitting is kept twice";
        for (const auto& id : must_hold)
            ASSERT_TRUE(held.count(id)) << "run " << run << " lost " << id;
        // What the file holds beyond that was saved but not yet reported when the kill came.
        must_hold = held;
    }
    // More than 100 saves across the forty runs shows the kills landed while saves were under way,
    // not only before them.
    EXPECT_GT(saves_seen, 100);
    std::filesystem::remove_all(base);
}

}  // namespace
