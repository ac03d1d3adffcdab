// Every save flushes the temporary file before the rename and the folder after it: a crash test
// cannot show this, since a killed process leaves the page cache to be written anyway. The real
// queue writer runs with a preloaded recorder of its file-system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

extern char** environ;

namespace {

// What a trace of open/write/fsync/rename lines shows missing, one text per fault; renames
// counts the replacements seen.
std::vector<std::string> durability_faults(std::istream& trace, int& renames) {
    std::vector<std::string> faults;
    std::map<int, std::string> path_of;    // open descriptors
    std::map<std::string, bool> flushed;   // by path: flushed since its last write
    std::optional<std::string> unflushed;  // a folder renamed into and not flushed since
    renames = 0;
    for (std::string line; std::getline(trace, line);) {
        std::istringstream words(line);
        std::string call, from, to;
        int fd = -1;
        words >> call;
        if (call == "open" && words >> fd >> from) {
            path_of[fd] = from;
            flushed[from] = false;
        } else if (call == "write" && words >> fd && path_of.count(fd)) {
            flushed[path_of[fd]] = false;
        } else if (call == "fsync" && words >> fd && path_of.count(fd)) {
            flushed[path_of[fd]] = true;
            if (unflushed == path_of[fd]) unflushed.reset();
        } else if (call == "rename" && words >> from >> to) {
            const auto save = "save " + std::to_string(++renames);
            if (!flushed[from]) faults.push_back(save + ": the file was not flushed before");
            if (unflushed)
                faults.push_back(save + ": the folder of the one before was not flushed");
            unflushed = std::filesystem::path(to).parent_path().string();
        }
    }
    if (unflushed) faults.push_back("the folder was not flushed after the last save");
    return faults;
}

std::vector<std::string> faults_of(const std::string& trace) {
    std::istringstream in(trace);
    int renames = 0;
    return durability_faults(in, renames);
}

TEST(QueueDurability, TheCheckFindsEveryMissingFlush) {
    const std::string complete =
        "open 3 /d/q.tmp\nwrite 3\nwrite 3\nfsync 3\nrename /d/q.tmp /d/q\nopen 4 /d\nfsync 4\n";
    EXPECT_TRUE(faults_of(complete).empty());
    EXPECT_TRUE(faults_of(complete + complete).empty());
    const struct {
        const char* name;
        std::string trace;
    } broken[] = {
        {"no flush at all", "open 3 /d/q.tmp\nwrite 3\nrename /d/q.tmp /d/q\n"},
        {"no folder flush",
         "open 3 /d/q.tmp\nwrite 3\nfsync 3\nrename /d/q.tmp /d/q\nopen 4 /d\n" + complete},
        {"no file flush", "open 3 /d/q.tmp\nwrite 3\nrename /d/q.tmp /d/q\nopen 4 /d\nfsync 4\n"},
        {"file flushed before its last write",
         "open 3 /d/q.tmp\nwrite 3\nfsync 3\nwrite 3\nrename /d/q.tmp /d/q\nopen 4 /d\nfsync 4\n"},
        {"another file flushed",
         "open 3 /d/q.tmp\nopen 5 /d/x\nwrite 3\nfsync 5\nrename /d/q.tmp /d/q\nopen 4 /d\n"
         "fsync 4\n"},
        {"folder flushed only before the rename",
         "open 4 /d\nfsync 4\nopen 3 /d/q.tmp\nwrite 3\nfsync 3\nrename /d/q.tmp /d/q\n"},
        {"another folder flushed",
         "open 3 /d/q.tmp\nwrite 3\nfsync 3\nrename /d/q.tmp /d/q\nopen 4 /e\nfsync 4\n"},
    };
    for (const auto& c : broken) EXPECT_FALSE(faults_of(c.trace).empty()) << c.name;
}

// The real queue writer, run to its end with the recorder preloaded.
class RealWriter : public ::testing::Test {
  protected:
    RealWriter() {
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
    }
    ~RealWriter() override { std::filesystem::remove_all(base); }

    // Runs `stashes` stashes (an acknowledgement after the 40th) and answers what it printed.
    std::string run(int stashes, std::vector<std::string> env_text = {}) {
        const auto report = base / "report.txt";
        const auto stashes_text = std::to_string(stashes);
        const char* argv[] = {QUEUE_CRASH_WRITER, folder.c_str(), "0", stashes_text.c_str(),
                              nullptr};
        env_text.push_back("LD_PRELOAD=" FS_CALL_RECORDER);
        env_text.push_back("FS_CALL_RECORDER_LOG=" + trace.string());
        std::vector<char*> env;
        for (auto& text : env_text) env.push_back(text.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_addopen(&output, STDOUT_FILENO, report.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, QUEUE_CRASH_WRITER, &output, nullptr, const_cast<char**>(argv),
                              env.data()),
                  0);
        posix_spawn_file_actions_destroy(&output);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(report);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("omvara-durability-" + std::to_string(getpid()));
    const std::filesystem::path trace = base / "calls.log";
    const std::string folder = (base / "org.velmora.omvara").string();
};

TEST_F(RealWriter, EverySaveFlushesFileAndFolder) {
    run(41);
    std::ifstream in(trace);
    int renames = 0;
    for (const auto& fault : durability_faults(in, renames)) ADD_FAILURE() << fault;
    EXPECT_EQ(renames, 42);
}

TEST_F(RealWriter, AFileInPlaceWhoseFolderCannotBeFlushedIsStillTheQueue) {
    const std::string printed = run(3, {"FS_CALL_RECORDER_FAIL_FOLDER_FSYNC=1"});
    EXPECT_EQ(printed,
              "failed sitting-0-0 Input/output error (os error 5)\n"
              "failed sitting-0-1 Input/output error (os error 5)\n"
              "failed sitting-0-2 Input/output error (os error 5)\n");
    // Each save wrote what memory held: the sittings of the earlier failed saves as well.
    std::ifstream in(std::filesystem::path(folder) / "offline_sadhna_queue.json");
    const auto queue = nlohmann::json::parse(in);
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0]["client_session_uuid"], "sitting-0-0");
}

}  // namespace
