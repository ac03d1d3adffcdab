#pragma once
// HTTPS GETs for the updater, over libcurl with the system's trust store.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace omvara {

// Test builds only: reach a stand-in site through its proxy, trusting its certificate file.
// The product leaves both empty.
struct HttpRoute {
    std::string proxy;
    std::string ca_file;
};

struct HttpAnswer {
    long status;
    std::string body;
};

// GETs `url` (https only, redirects too) with the header Accept: `accept`. Nothing when the
// transfer fails or the body grows beyond `max_bytes`.
std::optional<HttpAnswer> http_get(const std::string& url, const char* accept,
                                   std::size_t max_bytes, const HttpRoute& route);

// The same, writing the body to `out`; gives the status, nothing when the transfer fails.
std::optional<long> http_download(const std::string& url, const char* accept, std::FILE* out,
                                  const HttpRoute& route);

}  // namespace omvara
