/*
 * Serves WebKit custom-scheme requests: local page requests come from the asset table with a 404
 * when there is none, and command-channel requests are read into a CommandCall and later finished
 * with a JSON reply or refused with 405. Every answer goes through finish, which wraps a body,
 * status, media type and headers into one WebKitURISchemeResponse.
 */
#include "scheme_handlers.hpp"

#include <nlohmann/json.hpp>

#include "../../lib/assets.hpp"

namespace omvara {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& media_type,
            std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
    // g_bytes_new copies the body, so the stream does not depend on `body` outliving this call.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These three references are this function's own and are dropped once the request has been
    // finished with the response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string read_body(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return {};
    std::string text;
    char chunk[4096];
    gssize got;
    // Reading stops at end of stream or on an error (a return of -1), and an error keeps whatever
    // was read before it.
    while ((got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    g_object_unref(body);
    return text;
}

}  // namespace

void answer_local_request(WebKitURISchemeRequest* request, const Context& ctx) {
    const auto response = serve_asset(ctx, webkit_uri_scheme_request_get_path(request));
    if (!response) {
        finish(request, 404, "text/plain", "not found", {});
        return;
    }
    finish(request, 200, response->media_type, response->body, response->headers);
}

std::optional<CommandCall> read_command_call(WebKitURISchemeRequest* request,
                                             const std::string& window_label) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A missing method or any method but POST gives nothing, and the caller refuses the request.
    if (!method || std::string_view(method) != "POST") return std::nullopt;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The leading slash is dropped and escapes are decoded, so "/save%20note" becomes the command
    // "save note"; when decoding returns null the command is empty.
    char* command = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
    CommandCall call{window_label, origin ? origin : "", command ? command : "",
                     read_body(request)};
    g_free(command);
    return call;
}

void answer_command(WebKitURISchemeRequest* request, const CommandCall& call,
                    const CommandReply& reply) {
    const std::string body =
        reply.ok ? "{\"value\":" + reply.json + "}" : nlohmann::json{{"error", reply.error}}.dump();
    // The page reads the answer through CORS; only its own origin may.
    finish(request, 200, "application/json", body,
           {{"Access-Control-Allow-Origin", call.origin.empty() ? "null" : call.origin},
            {"Cache-Control", "no-store"}});
}

void refuse_channel_request(WebKitURISchemeRequest* request) {
    finish(request, 405, "text/plain", "the command channel takes POST requests", {});
}

}  // namespace omvara
