#pragma once
// HTTPS GETs for the updater, over libcurl with the system's trust store. Each transfer ends
// within about 100 ms of a stop request, and at the latest when it breaks its limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>

#include "base/context.hpp"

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
// transfer fails, is stopped, breaks `limits`, or the body grows beyond `max_bytes`.
std::optional<HttpAnswer> http_get(const std::string& url, const char* accept,
                                   std::size_t max_bytes, const HttpRoute& route,
                                   const TransferLimits& limits, std::stop_token stop = {});

enum class DownloadEnd { Done, TooLarge, Stopped, WriteFailed, TooSlow, Failed };

struct Download {
    DownloadEnd end;
    long status = 0;    // with Done
    std::string error;  // with Failed: libcurl's description; with TooSlow: the limit broken
};

// The same, writing the body to `out`; a body beyond `max_bytes`, announced or streamed, ends the
// transfer before more than `max_bytes` reach `out`.
Download http_download(const std::string& url, const char* accept, std::FILE* out,
                       std::uint64_t max_bytes, const HttpRoute& route,
                       const TransferLimits& limits, std::stop_token stop);

}  // namespace omvara
