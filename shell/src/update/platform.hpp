#pragma once
// How releases name the platform a build runs on, in the endpoint and in the manifest.
#include <string>
#include <string_view>
#include <vector>

namespace omvara {

struct Platform {
    std::string target;       // the operating system: "linux", "darwin"
    std::string arch;         // the processor: "x86_64", "aarch64"
    std::string bundle_type;  // the installer kind: "tar", "app"
};

// The platform this binary was built for.
Platform this_platform();

// The manifest's `platforms` keys to look up, in order: target-arch-bundle_type, target-arch.
std::vector<std::string> platform_keys(const Platform& platform);

// The endpoint with {{target}}, {{arch}}, {{bundle_type}} and {{current_version}} replaced,
// written literally or percent-encoded; the version's control characters and "+" are encoded so
// that build metadata arrives intact.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          const Platform& platform);

}  // namespace omvara
