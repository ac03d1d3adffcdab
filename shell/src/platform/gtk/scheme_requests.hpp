#pragma once
// Answers to custom-scheme requests, as the core made them.
#include <webkit2/webkit2.h>

#include "base/window_shell.hpp"

namespace omvara {

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

}  // namespace omvara
