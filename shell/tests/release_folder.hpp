#pragma once
// A release folder as the release tool lays it out, with what the launcher needs: the binary,
// the marker, the launcher entry and two icons.
#include <filesystem>
#include <string>

#include "core_fixture.hpp"
#include "update/installation.hpp"

namespace omvara::testing {

inline const std::string kReleaseEntry =
    "[Desktop Entry]\nType=Application\nName=Omvara\nExec=omvara\nIcon=org.velmora.omvara\n"
    "Actions=Quit;\n\n[Desktop Action Quit]\nName=Quit Omvara\nExec=omvara --quit\n";

// `root`/bin/omvara and the rest; returns the binary's path.
inline std::filesystem::path make_release_folder(const std::filesystem::path& root) {
    const auto share = root / "share";
    for (const auto& folder :
         {root / "bin", share / "applications", share / "icons/hicolor/48x48/apps",
          share / "icons/hicolor/scalable/apps"})
        std::filesystem::create_directories(folder);
    write_text(root / kReleaseMarker, "1.1.0\n");
    write_text(root / "bin/omvara", "a program");
    write_text(share / "applications/org.velmora.omvara.desktop", kReleaseEntry);
    write_text(share / "icons/hicolor/48x48/apps/org.velmora.omvara.png", "png bytes");
    write_text(share / "icons/hicolor/scalable/apps/org.velmora.omvara.svg", "<svg/>");
    return root / "bin/omvara";
}

}  // namespace omvara::testing
