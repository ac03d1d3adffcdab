#pragma once
// Custom-scheme requests as bytes in and out: the core decides what they mean.
#include <webkit2/webkit2.h>

#include "window_shell.hpp"

namespace omvara {

// The request's method, path and body, with the engine-set Origin of the calling frame.
ChannelRequest read_scheme_request(WebKitURISchemeRequest* request, std::string window_label);

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

}  // namespace omvara
