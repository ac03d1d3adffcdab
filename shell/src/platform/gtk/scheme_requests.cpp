/*
 * Turns a SchemeResponse into a WebKit response and finishes the request with it.
 */
#include "platform/gtk/scheme_requests.hpp"

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    // Each object is held by a smart pointer, so this function's references are dropped on return
    // after WebKit has taken its own; only the Soup headers are handed over outright.
    GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), response.media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace omvara
