// A release archive unpacked beside the installed folder and swapped in, or refused with the
// installed folder untouched; and how the running binary's installation is recognised.
#include <sys/stat.h>
#include <unistd.h>

#include "release_files.hpp"
#include "update/installation.hpp"
#include "update/unpack.hpp"

namespace omvara::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts from release 1.1.0 unpacked under scratch/apps/omvara, with an empty
// package-info folder, so that `find_installation` finds no package file that lists the binary.
class ReleaseInstall : public ::testing::Test {
  protected:
    ReleaseInstall() {
        fs::create_directories(no_packages);
        write_archive(scratch / "installed.tar.gz", release_entries("omvara", "1.1.0"));
        fs::create_directories(apps);
        unpack_release(scratch / "installed.tar.gz", apps);
    }
    ~ReleaseInstall() override {
        // One test takes the owner's write bit off `apps`; it is put back first, since without it
        // `remove_all` could not delete the entries inside.
        fs::permissions(apps, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(scratch);
    }

    // Looks the binary up against the empty package folder, so the answer depends only on the
    // folder's own layout and permissions.
    Installation installed() const { return find_installation(root / "bin/omvara", no_packages); }

    // Members are initialised in declaration order, so `apps`, `root` and `no_packages` can build
    // on `scratch` only because they are declared after it.
    fs::path scratch = scratch_folder();
    fs::path apps = scratch / "apps";
    fs::path root = apps / "omvara";
    fs::path no_packages = scratch / "dpkg-info";
};

TEST_F(ReleaseInstall, ANewReleaseTakesTheInstalledFoldersPlaceWhole) {
    const Installation installation = installed();
    ASSERT_EQ(installation.kind, InstallKind::Release);
    // The archive's top folder is named omvara-1.4.0, yet the checks below read it at `root`
    // (apps/omvara): the new release takes the installed folder's name, not the archive's.
    auto entries = release_entries("omvara-1.4.0", "1.4.0");
    entries.push_back(folder("omvara-1.4.0/share/icons"));
    entries.push_back(file("omvara-1.4.0/share/icons/omvara.png", "png"));
    entries.push_back(symlink("omvara-1.4.0/share/icons/current.png", "omvara.png"));
    write_archive(scratch / "new.tar.gz", entries);

    install_release(scratch / "new.tar.gz", installation);

    // The script from the archive, with its 0755 mode kept, so the replaced binary stays runnable.
    EXPECT_EQ(read_text(root / "bin/omvara"), "#!/bin/sh\necho 1.4.0\n");
    EXPECT_TRUE((fs::status(root / "bin/omvara").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    EXPECT_EQ(fs::read_symlink(root / "share/icons/current.png"), "omvara.png");
    // After the swap only apps/omvara is left: neither the unpacking folder nor the old release
    // stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), {}), 1) << "staging and old removed";
}

TEST_F(ReleaseInstall, RefusedArchivesChangeNothing) {
    const Installation installation = installed();
    const auto before = tree_of(apps);
    const auto top = release_entries("omvara-1.4.0", "1.4.0");
    const auto with = [&](ArchiveEntry extra) {
        auto entries = top;
        entries.push_back(std::move(extra));
        return entries;
    };
    // Every escaping entry aims at this path, so its absence after each case shows that nothing
    // was written outside the apps folder.
    const fs::path outside = scratch / "escaped";
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
    };
    const Case cases[] = {
        {"a ../ entry", with(file("omvara-1.4.0/../../escaped", "owned"))},
        {"a ../ entry first",
         [&] {
             auto entries = top;
             // A `../` entry placed before any folder, so it is refused even before any top folder
             // is known.
             entries.insert(entries.begin(), file("../escaped", "owned"));
             return entries;
         }()},
        {"an absolute path", with(file(outside.string(), "owned"))},
        {"a link pointing out", with(symlink("omvara-1.4.0/share/out", "../../.."))},
        {"an absolute link", with(symlink("omvara-1.4.0/share/out", outside.string()))},
        {"a hard link out", with(hard_link("omvara-1.4.0/share/out", "../escaped"))},
        {"a device", with(special("omvara-1.4.0/share/null", AE_IFCHR))},
        {"a FIFO", with(special("omvara-1.4.0/share/pipe", AE_IFIFO))},
        {"two top-level folders", with(folder("second"))},
        {"a file at the top", {file("omvara", "just a file")}},
        {"no binary of this app", {folder("other"), file("other/.omvara-release", "1.4.0")}},
        {"no release marker",
         {folder("omvara-1.4.0/bin"), file("omvara-1.4.0/bin/omvara", "#!/bin/sh\n", 0755)}},
        {"an empty archive", {}},
    };
    // The same archive path is overwritten for each case; each refusal must throw and leave the
    // tree, contents and link targets alike, exactly as it was.
    for (const auto& c : cases) {
        write_archive(scratch / "bad.tar.gz", c.entries);
        EXPECT_THROW(install_release(scratch / "bad.tar.gz", installation), std::runtime_error)
            << c.name;
        EXPECT_EQ(tree_of(apps), before) << c.name;
        EXPECT_FALSE(fs::exists(outside)) << c.name;
    }
    // Not a gzip stream at all, which must also be refused with nothing changed.
    write_text(scratch / "bad.tar.gz", "not gzip at all");
    EXPECT_THROW(install_release(scratch / "bad.tar.gz", installation), std::runtime_error);
    EXPECT_EQ(tree_of(apps), before);
}

TEST_F(ReleaseInstall, AFolderThatCannotBeWrittenKeepsTheOldVersion) {
    // Permission bits do not bind root, so under root the write could succeed and the test would
    // prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const Installation installation = installed();
    write_archive(scratch / "new.tar.gz", release_entries("omvara-1.4.0", "1.4.0"));
    const auto before = tree_of(apps);
    // With `apps` unwritable, a fresh lookup reports PackageManaged, but the Installation found
    // earlier still says Release; installing with it must fail with a system error and change
    // nothing.
    fs::permissions(apps, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(installed().kind, InstallKind::PackageManaged);
    EXPECT_THROW(install_release(scratch / "new.tar.gz", installation), std::system_error);
    EXPECT_EQ(tree_of(apps), before);
}

TEST_F(ReleaseInstall, WhichInstallationsMayReplaceThemselves) {
    // A package list naming /usr/bin/omvara marks that binary package-managed when `scratch` is
    // passed as the package-info folder.
    write_text(scratch / "dpkg-owned.list", "/.\n/usr\n/usr/bin\n/usr/bin/omvara\n");
    EXPECT_EQ(find_installation("/usr/bin/omvara", scratch).kind, InstallKind::PackageManaged);
    EXPECT_EQ(find_installation("/usr/bin/omvara", no_packages).kind, InstallKind::Elsewhere)
        << "a shared prefix without the release marker";
    // A list naming the release binary makes it package-managed even though its folder has the
    // release marker: the package listing outranks the marker.
    write_text(scratch / "dpkg-listed.list", (root / "bin/omvara").string() + "\n");
    EXPECT_EQ(find_installation(root / "bin/omvara", scratch).kind, InstallKind::PackageManaged);

    const Installation own = installed();
    EXPECT_EQ(own.kind, InstallKind::Release);
    EXPECT_EQ(own.root, root);
    // `executable` is kept relative to `root`.
    EXPECT_EQ(own.executable, "bin/omvara");

    // A copy of the binary directly in the root, rather than under bin/, is not taken for a
    // release, even with the marker present.
    fs::copy_file(root / "bin/omvara", root / "omvara");
    EXPECT_EQ(find_installation(root / "omvara", no_packages).kind, InstallKind::Elsewhere)
        << "a build folder";
    fs::remove(root / kReleaseMarker);
    EXPECT_EQ(installed().kind, InstallKind::Elsewhere) << "cmake --install into a prefix";
    // An empty path is not a release either.
    EXPECT_EQ(find_installation("", no_packages).kind, InstallKind::Elsewhere);
    EXPECT_FALSE(running_executable().empty());
}

}  // namespace
}  // namespace omvara::testing
