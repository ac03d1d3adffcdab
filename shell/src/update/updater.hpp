#pragma once
// The updater: built from the compiled-in settings, it checks the endpoint for a newer release,
// then downloads, verifies and installs it.
#include <optional>
#include <string>

#include "context.hpp"
#include "http_get.hpp"
#include "installation.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "platform.hpp"

namespace omvara {

struct Updater {
    std::string endpoint;  // https only
    MinisignKey key;
    std::string running_text;
    Version running;
    Platform platform;
    HttpRoute route;
};

// Nothing when the settings cannot make an updater: an endpoint that is not https, an unreadable
// public key or running version.
std::optional<Updater> make_updater(const UpdaterSettings& settings,
                                    const std::string& running_version, HttpRoute route);

CheckResult check_for_update(const Updater& updater);

// Downloads the release into a temporary file, verifies its signature, then installs it; false,
// with nothing installed, when any step fails.
bool download_and_install(const Updater& updater, const Release& release,
                          const Installation& installation);

}  // namespace omvara
