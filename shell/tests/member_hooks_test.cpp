/*
 * Tests find_member_hook and run_member_hook against files arranged in a scratch folder. Folders
 * makes a hooks folder and a second folder of the member's, both at mode 0700. find_member_hook
 * gives a program to run, a refusal text, or neither, and outcome turns that result into one
 * string for comparison. Each ownership case arranges files, modes or owners and returns the
 * string it expects; cases that need root are skipped with a printed note. The last test runs a
 * hook and lists the descriptors it inherited.
 */
#include "shield/member_hooks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kSomeoneElse = 65534;  // nobody

// A member's hooks folder and another folder of theirs, both theirs alone to begin with.
struct Folders {
    // Mode 0700 leaves neither folder writable by group or others, so only what a case changes can
    // cause a refusal.
    Folders() {
        for (const auto& folder : {hooks, elsewhere}) {
            fs::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
        }
    }
    ~Folders() { fs::remove_all(root); }

    // Writes a shell script with mode 0700 and returns its path so calls can be chained.
    fs::path program(const fs::path& path, const std::string& body = "exit 0\n") const {
        write_text(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0700);
        return path;
    }
    fs::path hook() const { return hooks / kFocusOnHook; }
    // Makes the hook path a link to target and returns the target, not the link.
    fs::path link_to(const fs::path& target) const {
        fs::create_symlink(target, hook());
        return target;
    }

    fs::path root = scratch_folder();
    fs::path hooks = root / "config" / "org.velmora.omvara";
    fs::path elsewhere = root / "elsewhere";
};

// A program takes precedence; otherwise the refusal text is prefixed, or "nothing" is given.
std::string outcome(const MemberHook& found) {
    if (found.program) return "runs " + found.program->string();
    return found.refusal ? "refused: " + *found.refusal : "nothing";
}

// canonical resolves links, so for a linked hook the expected path is the final target; the file
// must exist.
std::string runs(const fs::path& program) {
    return "runs " + fs::canonical(program).string();
}

std::string refused(const char* what, const fs::path& path, const std::string& why) {
    return std::string("refused: ") + what + " " + path.string() + " " + why;
}

// With an effective uid of 1000, kSomeoneElses reads "belongs to uid 65534, not to uid 1000".
const std::string kMe = ", not to uid " + std::to_string(::geteuid());
const std::string kSomeoneElses = "belongs to uid " + std::to_string(kSomeoneElse) + kMe;
const std::string kWritable = "can be written by its group or by others";

struct OwnershipCase {
    const char* what;
    bool needs_root;  // to give a file to someone else
    // Arranges the folders and gives the outcome expected.
    std::function<std::string(const Folders&)> arrange;
};

const OwnershipCase kOwnershipCases[] = {
    {"the member's own program", false, [](const Folders& f) { return runs(f.program(f.hook())); }},
    {"a link to the member's own program in another folder of theirs", false,
     [](const Folders& f) { return runs(f.link_to(f.program(f.elsewhere / "quiet"))); }},
    {"a program its group may write", false,
     [](const Folders& f) {
         ::chmod(f.program(f.hook()).c_str(), 0770);
         // Mode 0770 adds group write, so the file itself is refused.
         return refused("the file", f.hook(), kWritable);
     }},
    {"a program anyone may write", false,
     [](const Folders& f) {
         ::chmod(f.program(f.hook()).c_str(), 0702);
         return refused("the file", f.hook(), kWritable);
     }},
    {"a hooks folder its group may write", false,
     [](const Folders& f) {
         f.program(f.hook());
         ::chmod(f.hooks.c_str(), 0770);
         // The program is fine, but the hooks folder holding it is group-writable and is named
         // instead.
         return refused("the folder", f.hooks, kWritable);
     }},
    {"a link to the member's program in a folder anyone may write, as /tmp", false,
     [](const Folders& f) {
         f.link_to(f.program(f.elsewhere / "quiet"));
         ::chmod(f.elsewhere.c_str(), 01777);
         // Even with the sticky bit set, a writable folder holding the link's target is refused.
         return refused("the folder", f.elsewhere, kWritable);
     }},
    {"a program someone else owns", true,
     [](const Folders& f) {
         ::chown(f.program(f.hook()).c_str(), kSomeoneElse, kSomeoneElse);
         return refused("the file", f.hook(), kSomeoneElses);
     }},
    {"a link to a program someone else owns", true,
     [](const Folders& f) {
         const auto target = f.link_to(f.program(f.elsewhere / "quiet"));
         ::chown(target.c_str(), kSomeoneElse, kSomeoneElse);
         // The refusal names the target the link leads to, not the link.
         return refused("the file", target, kSomeoneElses);
     }},
    {"a hooks folder someone else owns", true,
     [](const Folders& f) {
         f.program(f.hook());
         ::chown(f.hooks.c_str(), kSomeoneElse, kSomeoneElse);
         return refused("the folder", f.hooks, kSomeoneElses);
     }},
    {"a link through a link in a folder someone else owns", true,
     [](const Folders& f) {
         // The chain runs from the hook to elsewhere/step to hooks/quiet; the final program sits
         // in the member's own folder, yet the folder of the middle link decides.
         const auto target = f.program(f.hooks / "quiet");
         fs::create_symlink(target, f.elsewhere / "step");
         f.link_to(f.elsewhere / "step");
         ::chown(f.elsewhere.c_str(), kSomeoneElse, kSomeoneElse);
         return refused("the folder", f.elsewhere, kSomeoneElses);
     }},
};

TEST(MemberHook, RunsOnlyWhatNoOneButTheMemberCouldHaveChanged) {
    for (const auto& c : kOwnershipCases) {
        // Printed and skipped per case, because GTEST_SKIP would end the whole loop.
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": only root can give files away\n";
            continue;
        }
        // A fresh Folders per case; its destructor removes everything at the end of the iteration.
        const Folders folders;
        const std::string expected = c.arrange(folders);
        EXPECT_EQ(outcome(find_member_hook(folders.hooks, kFocusOnHook)), expected) << c.what;
    }
}

TEST(MemberHook, NothingUnderTheNameIsNeitherAProgramNorARefusal) {
    const Folders folders;
    EXPECT_EQ(outcome(find_member_hook(folders.hooks, kFocusOnHook)), "nothing");
    // A link to a missing file counts as nothing, not as a refusal.
    fs::create_symlink(folders.elsewhere / "gone", folders.hook());
    EXPECT_EQ(outcome(find_member_hook(folders.hooks, kFocusOnHook)), "nothing");
}

TEST(MemberHook, TheProgramGetsNoDescriptorBeyondTheStandardThree) {
    const Folders folders;
    const auto listing = folders.root / "descriptors";
    // ls lists its own folder's descriptor too: the lowest free one, 3.
    const auto program =
        folders.program(folders.hook(), "exec ls /proc/self/fd > '" + listing.string() + "'\n");
    // Created without O_CLOEXEC, so both ends would pass into the program unless run_member_hook
    // closes them.
    int inheritable[2];  // as a library might leave one: not closed on exec
    ASSERT_EQ(::pipe(inheritable), 0);
    std::vector<pid_t> left_running;
    // The listing is read right after this call, so the program must have finished writing it by
    // then.
    run_member_hook(program, {}, left_running);
    ::close(inheritable[0]);
    ::close(inheritable[1]);
    // Only 0, 1 and 2 plus ls's own directory descriptor 3: neither end of the pipe reached the
    // program.
    EXPECT_EQ(read_text(listing), "0\n1\n2\n3\n");
    EXPECT_TRUE(left_running.empty());
}

}  // namespace
}  // namespace omvara::testing
