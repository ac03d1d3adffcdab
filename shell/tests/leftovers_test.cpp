// What a killed run of the updater left beside the install folder and in the temporary folder
// is swept at start; anything that only looks like it is left alone.
#include "update/leftovers.hpp"

#include <unistd.h>

#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

namespace fs = std::filesystem;

class Leftovers : public ::testing::Test {
  protected:
    Leftovers() {
        fs::create_directories(root / "bin");
        fs::create_directories(temp);
        fs::create_directories(outside / "kept");
        write_text(root / kReleaseMarker, "");
        write_text(root / "bin/omvara", "");
    }
    ~Leftovers() override { fs::remove_all(scratch); }

    std::vector<LeftoverKind> kinds() const {
        return leftover_kinds({InstallKind::Release, root, "bin/omvara"}, temp);
    }
    void plant_folder(const fs::path& path) {
        fs::create_directories(path / "omvara/bin");
        write_text(path / "omvara/bin/omvara", "half an update");
    }

    fs::path scratch = scratch_folder();
    fs::path apps = scratch / "apps";
    fs::path root = apps / "omvara";
    fs::path temp = scratch / "tmp";
    fs::path outside = scratch / "outside";
};

TEST_F(Leftovers, OwnStagingFoldersAndPartialDownloadsGoLookAlikesStay) {
    struct Case {
        fs::path path;
        bool is_folder;
        bool swept;
    };
    const std::vector<Case> cases = {
        {apps / ".omvara-update-Ab12Cd", true, true},
        {apps / ".omvara-download-x9Y8z7", false, true},
        {temp / "omvara-release-Qw12Er", false, true},
        {apps / ".omvara-update-notes", true, false},     // not six random characters
        {apps / ".omvara-update-Ab12C-", true, false},    // not of mkdtemp's alphabet
        {apps / ".omvara-update-Zz99Yy", false, false},   // a file where a folder is made
        {apps / ".omvara-download-Zz99Yy", true, false},  // a folder where a file is made
        {apps / ".other-update-Ab12Cd", true, false},     // another app's folder
        {apps / "omvara-update-Ab12Cd", true, false},     // not hidden: not of our naming
        {temp / ".omvara-update-Ab12Cd", true, false},    // ours only beside the install
        {apps / ".omvara-release-Qw12Er", false, false},  // ours only in the temp folder
    };
    for (const auto& c : cases) {
        if (c.is_folder)
            plant_folder(c.path);
        else
            write_text(c.path, "partial");
    }
    fs::create_directory_symlink(outside, apps / ".omvara-update-Lnk123");

    EXPECT_TRUE(sweep_leftovers(kinds()).empty());

    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.swept) << c.path;
    EXPECT_TRUE(fs::is_symlink(apps / ".omvara-update-Lnk123")) << "a link is never followed";
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_TRUE(fs::exists(root / "bin/omvara")) << "the install itself is untouched";
}

// Another run of the same install folder may be installing right now: what it holds is its own.
TEST_F(Leftovers, WhatARunningInstallHoldsIsLeftAlone) {
    const fs::path staging = apps / ".omvara-update-Run123";
    plant_folder(staging);
    {
        const HeldInUse held(staging);
        sweep_leftovers(kinds());
        EXPECT_TRUE(fs::exists(staging / "omvara/bin/omvara"));
    }
    sweep_leftovers(kinds());
    EXPECT_FALSE(fs::exists(staging)) << "once let go, it is a leftover";
}

TEST_F(Leftovers, AnotherUsersLookAlikeIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const fs::path theirs = apps / ".omvara-update-Th3ir5";
    plant_folder(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    sweep_leftovers(kinds());
    EXPECT_TRUE(fs::exists(theirs / "omvara/bin/omvara"));
}

TEST_F(Leftovers, AnInstallThatIsNotAReleaseFolderOnlyHasTheTempFolderSwept) {
    const auto elsewhere = leftover_kinds({InstallKind::Elsewhere, {}, {}}, temp);
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].folder, temp);
}

}  // namespace
}  // namespace omvara::testing
