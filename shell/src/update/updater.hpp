#pragma once
// The updater: built from the compiled-in settings, it checks the endpoint for a newer release,
// then downloads, verifies and installs it.
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "update/http_get.hpp"
#include "update/installation.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/platform.hpp"

namespace omvara {

struct Updater {
    std::string endpoint;           // https only
    std::vector<MinisignKey> keys;  // any of them may sign a release
    std::string running_text;
    Version running;
    Platform platform;
    HttpRoute route;
    TransferLimits check_limits;
    TransferLimits download_limits;
};

// A download or install that failed: what() for the log, the reason in the member's words for
// the notification.
class UpdateFailed : public std::runtime_error {
  public:
    UpdateFailed(std::string member_reason, const std::string& detail)
        : std::runtime_error(detail), member_reason_(std::move(member_reason)) {}
    const std::string& member_reason() const { return member_reason_; }

  private:
    std::string member_reason_;
};

// Nothing when the settings cannot make an updater: an endpoint that is not https, no key or an
// unreadable one, an unreadable running version.
std::optional<Updater> make_updater(const UpdaterSettings& settings,
                                    const std::string& running_version, HttpRoute route);

// `floor`: the highest version this install has run; nothing at or below it is offered.
CheckResult check_for_update(const Updater& updater, const Version& floor,
                             std::stop_token stop = {});

// Checks the free space beside the installed folder, downloads the release there within its
// bound into a file named "." + the folder's name + "-download-XXXXXX", verifies its signature,
// then installs it. The partial file goes on every path. Throws UpdateFailed; false, with
// nothing installed, when `stop` was requested.
bool download_and_install(const Updater& updater, const Release& release,
                          const Installation& installation, std::stop_token stop);

}  // namespace omvara
