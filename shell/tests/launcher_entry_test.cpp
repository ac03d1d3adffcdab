/*
 * Checks how a program path becomes a desktop-entry Exec value, which program name a launcher
 * starts for each install kind, and how a release folder's entry and icons are installed into a
 * data home and removed again. LauncherEntry builds a release folder under the test folder and
 * finds its installation; its paths are where the entry and icons are expected under data_home.
 * The install and uninstall steps are each run twice so that an unchanged or empty second pass can
 * be checked.
 */
#include "update/launcher_entry.hpp"

#include <sstream>

#include "app/uninstall_launcher.hpp"
#include "release_folder.hpp"
#include "tray/login_item.hpp"
#include "update/desktop_exec.hpp"

namespace omvara::testing {
namespace {

namespace fs = std::filesystem;

TEST(DesktopExec, APathIsQuotedAndEscapedOnlyWhereTheFormatAsks) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/home/ann/.local/opt/omvara/bin/omvara", "/home/ann/.local/opt/omvara/bin/omvara"},
        {"/home/ann b/omvara", R"("/home/ann b/omvara")"},
        {"/opt/it's/omvara", R"("/opt/it's/omvara")"},
        // Inside the quotes " ` $ \ take a backslash, and the file's own escapes double each one.
        {R"(/opt/a"b$c`d\e/omvara)", R"("/opt/a\\"b\\$c\\`d\\\\e/omvara")"},
        {"/opt/100%/omvara", "/opt/100%%/omvara"},
    };
    // Quoting appears only for a space, apostrophe or special character; the percent case stays
    // unquoted and only doubles % for the entry's field codes.
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_program(c.path), c.exec) << c.path;
}

TEST(DesktopExec, OnlyACopyThePackageManagerOwnsIsStartedByName) {
    // Only a package-managed copy with no release root yields the bare name; every other case
    // keeps the full path.
    EXPECT_EQ(program_to_start({InstallKind::PackageManaged, {}, {}}, "/usr/bin/omvara"), "omvara");
    EXPECT_EQ(program_to_start({InstallKind::Release, "/r", "bin/omvara"}, "/r/bin/omvara"),
              "/r/bin/omvara");
    // A release folder the member cannot write is still a folder off the PATH.
    EXPECT_EQ(program_to_start({InstallKind::PackageManaged, "/r", "bin/omvara"}, "/r/bin/omvara"),
              "/r/bin/omvara");
    EXPECT_EQ(program_to_start({InstallKind::Elsewhere, {}, {}}, "/usr/local/bin/omvara"),
              "/usr/local/bin/omvara");
}

class LauncherEntry : public CoreTest {
  protected:
    // Members initialise in declaration order, so executable is made before release reads it.
    fs::path data_home = folder / "data";
    fs::path executable = make_release_folder(folder / "opt/omvara");
    Installation release = find_installation(executable, folder / "no-dpkg");
    fs::path entry = data_home / "applications/org.velmora.omvara.desktop";
    fs::path icon = data_home / "icons/hicolor/48x48/apps/org.velmora.omvara.png";
    fs::path svg = data_home / "icons/hicolor/scalable/apps/org.velmora.omvara.svg";
};

TEST_F(LauncherEntry, AReleaseFolderInstallsItsEntryByPathAndItsIconsOnceUntilTheyChange) {
    ASSERT_EQ(release.kind, InstallKind::Release);
    EXPECT_TRUE(install_launcher(launcher_files(release, data_home, "org.velmora.omvara")));
    EXPECT_EQ(read_text(entry),
              "[Desktop Entry]\nType=Application\nName=Omvara\nExec=" + executable.string() +
                  "\nIcon=org.velmora.omvara\nActions=Quit;\n\n"
                  "[Desktop Action Quit]\nName=Quit Omvara\nExec=" +
                  executable.string() + " --quit\n");
    EXPECT_EQ(read_text(icon), "png bytes");
    EXPECT_EQ(read_text(svg), "<svg/>");
    // Masking with perms::all drops the special bits so only the 0644 mode is compared.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0644));
    // false here means nothing needed writing on the second pass.
    EXPECT_FALSE(install_launcher(launcher_files(release, data_home, "org.velmora.omvara")));

    // An update brought another icon: only that file is written again.
    write_text(release.root / "share/icons/hicolor/48x48/apps/org.velmora.omvara.png", "newer");
    EXPECT_TRUE(install_launcher(launcher_files(release, data_home, "org.velmora.omvara")));
    EXPECT_EQ(read_text(icon), "newer");
}

TEST_F(LauncherEntry, OtherInstallsInstallNothingAndAFolderWithoutEntryIsAnError) {
    // Only a release folder has launcher files to install.
    EXPECT_TRUE(launcher_files({InstallKind::PackageManaged, {}, {}}, data_home, "x").empty());
    EXPECT_TRUE(launcher_files({InstallKind::Elsewhere, {}, {}}, data_home, "x").empty());
    fs::remove(release.root / "share/applications/org.velmora.omvara.desktop");
    // Without its own desktop entry a release folder cannot produce one, and that is reported as
    // an exception.
    EXPECT_THROW(launcher_files(release, data_home, "org.velmora.omvara"), std::runtime_error);
}

TEST_F(LauncherEntry, UninstallTakesOutTheEntryTheIconsAndStartAtLoginAndNothingElse) {
    install_launcher(launcher_files(release, data_home, "org.velmora.omvara"));
    const fs::path config = folder / "config";
    const fs::path autostart = autostart_file(config, context().identity);
    fs::create_directories(autostart.parent_path());
    write_text(autostart, "[Desktop Entry]\n");
    // An icon of another app in the same folder checks that only this app's files are removed.
    const fs::path other = data_home / "icons/hicolor/48x48/apps/org.other.app.png";
    write_text(other, "someone else's");

    std::ostringstream out, err;
    // Status 0 and one "removed <path>" line per file: entry, both icons and the autostart file.
    EXPECT_EQ(run_uninstall_launcher(data_home, config, context().identity, out, err), 0);
    for (const auto& gone : {entry, icon, svg, autostart}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
        EXPECT_NE(out.str().find("removed " + gone.string() + "\n"), std::string::npos) << gone;
    }
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(err.str(), "");

    std::ostringstream again;
    // The second run finds nothing, prints nothing and still returns 0.
    EXPECT_EQ(run_uninstall_launcher(data_home, config, context().identity, again, err), 0);
    EXPECT_EQ(again.str(), "");  // nothing left to remove is no error
}

}  // namespace
}  // namespace omvara::testing
