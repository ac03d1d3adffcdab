#include "update/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include "update/transfer_watch.hpp"

namespace omvara {

namespace {

// How long one wait for the network may last before the stop request is looked at again.
constexpr int kStopCheckMs = 100;

struct Sink {
    std::string* text = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    bool write_failed = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    const std::size_t bytes = size * count;
    // Returning less than given makes curl fail the transfer.
    if (sink->received + bytes > sink->max_bytes) {
        sink->too_large = true;
        return 0;
    }
    sink->received += bytes;
    if (!sink->file) {
        sink->text->append(data, bytes);
        return bytes;
    }
    const std::size_t written = std::fwrite(data, 1, bytes, sink->file);
    if (written != bytes) sink->write_failed = true;
    return written;
}

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;
using Multi = std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)>;

void configure(CURL* c, const std::string& url, curl_slist* headers, Sink& sink,
               const HttpRoute& route) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Threads: libcurl may resolve the host on a short-lived thread of its own, one per lookup.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The transfer's own limits are kept by the loop below; this only ends a hopeless connect
    // early when they allow longer.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A length announced beyond the bound ends the transfer before its body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Set or cleared explicitly: curl would otherwise take a proxy from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str());
    if (!route.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, route.ca_file.c_str());
}

Download get(const std::string& url, const char* accept, Sink& sink, const HttpRoute& route,
             const TransferLimits& limits, std::stop_token stop) {
    const Easy easy(curl_easy_init(), curl_easy_cleanup);
    const Multi multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) return {DownloadEnd::Failed, 0, "libcurl could not start"};
    const std::string header = std::string("Accept: ") + accept;
    const std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, header.c_str()), curl_slist_free_all);
    configure(easy.get(), url, headers.get(), sink, route);
    curl_multi_add_handle(multi.get(), easy.get());
    // The multi interface waits in short steps, so a stop request or a broken limit is seen
    // within one step.
    TransferWatch watch(limits, TransferWatch::Clock::now());
    Pace pace = Pace::Going;
    CURLcode result = CURLE_OK;
    bool finished = false;
    for (int running = 1; running;) {
        if (stop.stop_requested()) break;
        pace = watch.at(TransferWatch::Clock::now(), sink.received);
        if (pace != Pace::Going) break;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running) curl_multi_poll(multi.get(), nullptr, 0, kStopCheckMs, nullptr);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
    }
    const bool stopped = stop.stop_requested();
    curl_multi_remove_handle(multi.get(), easy.get());
    if (stopped) return {DownloadEnd::Stopped, 0, {}};
    if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) return {DownloadEnd::TooLarge, 0, {}};
    if (sink.write_failed) return {DownloadEnd::WriteFailed, 0, {}};
    if (pace != Pace::Going) return {DownloadEnd::TooSlow, 0, broken_limit(pace, limits)};
    if (!finished) return {DownloadEnd::Failed, 0, "the transfer broke off"};
    if (result != CURLE_OK) return {DownloadEnd::Failed, 0, curl_easy_strerror(result)};
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return {DownloadEnd::Done, status, {}};
}

}  // namespace

std::optional<HttpAnswer> http_get(const std::string& url, const char* accept,
                                   std::size_t max_bytes, const HttpRoute& route,
                                   const TransferLimits& limits, std::stop_token stop) {
    std::string body;
    Sink sink{&body, nullptr, max_bytes};
    const Download done = get(url, accept, sink, route, limits, stop);
    if (done.end != DownloadEnd::Done) return std::nullopt;
    return HttpAnswer{done.status, std::move(body)};
}

Download http_download(const std::string& url, const char* accept, std::FILE* out,
                       std::uint64_t max_bytes, const HttpRoute& route,
                       const TransferLimits& limits, std::stop_token stop) {
    Sink sink{nullptr, out, max_bytes};
    return get(url, accept, sink, route, limits, stop);
}

}  // namespace omvara
