#pragma once
// Serving the built-in pages from the compiled-in asset table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/window_shell.hpp"

namespace omvara {

struct AssetResponse {
    std::string key;  // the table key that answered
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

std::string media_type_for(std::string_view key);

// Answers a request path of the local origin; nothing when no key and no fallback hits.
std::optional<AssetResponse> serve_asset(const Context& ctx, std::string_view request_path);

// The local scheme's answer to a request for `request_path`: the asset, or 404.
SchemeResponse answer_local_request(const Context& ctx, std::string_view request_path);

}  // namespace omvara
