#pragma once
// The page-command channel's wire format, so that a backend only carries text. The shell's own
// script in the calling frame's channel world posts {"origin", "ancestors", "command", "args"}:
// the frame's security origin and those of the frames above it, nearest first (read in that
// world, where page scripts cannot reach), and the arguments as JSON text. The answer is
// {"value": result} or {"error": text}.
#include <cstddef>
#include <string_view>

#include "base/app.hpp"
#include "base/window_shell.hpp"

namespace omvara {

// The most a message may hold, in bytes; a longer one is refused unread. Far above any call a
// page makes (a full queue of sittings is a few hundred kilobytes); the channel's scripts hold
// the same number.
inline constexpr std::size_t kChannelMessageLimit = 1 << 20;
inline constexpr std::string_view kChannelTooLarge =
    "the call is larger than 1 MiB: nothing of it was read";

// Never throws: whatever the message holds, the page gets an answer.
std::string answer_channel_message(App& app, const ChannelMessage& message);

}  // namespace omvara
