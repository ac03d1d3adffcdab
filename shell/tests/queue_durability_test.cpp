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

TEST(QueueDurability, EverySaveOfTheRealWriterFlushesFileAndFolder) {
    const auto base =
        std::filesystem::temp_directory_path() / ("omvara-durability-" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    const auto trace = base / "calls.log";
    const auto folder = (base / "org.velmora.omvara").string();

    // 41 stashes and, after the 40th, one acknowledgement.
    const char* argv[] = {QUEUE_CRASH_WRITER, folder.c_str(), "0", "41", nullptr};
    std::vector<std::string> env_text = {"LD_PRELOAD=" FS_CALL_RECORDER,
                                         "FS_CALL_RECORDER_LOG=" + trace.string()};
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QUEUE_CRASH_WRITER, &quiet, nullptr, const_cast<char**>(argv),
                          env.data()),
              0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream in(trace);
    int renames = 0;
    for (const auto& fault : durability_faults(in, renames)) ADD_FAILURE() << fault;
    EXPECT_EQ(renames, 42);
    std::filesystem::remove_all(base);
}

}  // namespace
