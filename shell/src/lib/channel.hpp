#pragma once
// The command channel's wire format, so that a backend only carries bytes: a page POSTs its
// arguments as JSON to "/<command>"; the answer is {"value": result} or {"error": text}, and
// only the calling origin may read it.
#include "app.hpp"
#include "window_shell.hpp"

namespace omvara {

// Never throws: whatever the request holds, the page gets an answer.
SchemeResponse answer_channel_request(App& app, const ChannelRequest& request);

}  // namespace omvara
