#include "http_get.hpp"

#include <curl/curl.h>

#include <memory>

namespace omvara {

namespace {

struct Sink {
    std::string* text = nullptr;
    std::size_t max_bytes = 0;
    std::FILE* file = nullptr;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    const std::size_t bytes = size * count;
    if (sink->file) return std::fwrite(data, 1, bytes, sink->file);
    if (sink->text->size() + bytes > sink->max_bytes) return 0;  // curl then fails the transfer
    sink->text->append(data, bytes);
    return bytes;
}

std::optional<long> get(const std::string& url, const char* accept, Sink& sink,
                        const HttpRoute& route) {
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::nullopt;
    const std::string header = std::string("Accept: ") + accept;
    const std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, header.c_str()), curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Threads: libcurl may resolve the host on a short-lived thread of its own, one per lookup.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // No overall limit, so a slow line still updates; a stalled one gives up, so that the check
    // ends and the member may start another.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Set or cleared explicitly: curl would otherwise take a proxy from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str());
    if (!route.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, route.ca_file.c_str());
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

std::optional<HttpAnswer> http_get(const std::string& url, const char* accept,
                                   std::size_t max_bytes, const HttpRoute& route) {
    std::string body;
    Sink sink{&body, max_bytes, nullptr};
    const auto status = get(url, accept, sink, route);
    if (!status) return std::nullopt;
    return HttpAnswer{*status, std::move(body)};
}

std::optional<long> http_download(const std::string& url, const char* accept, std::FILE* out,
                                  const HttpRoute& route) {
    Sink sink{nullptr, 0, out};
    return get(url, accept, sink, route);
}

}  // namespace omvara
