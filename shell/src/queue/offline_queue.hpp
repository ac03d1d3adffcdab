#pragma once
// The store-and-forward hand-off of sittings made offline: kept in memory and in one JSON file
// until the site's chamber page has taken them over and acknowledged them.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/app.hpp"
#include "base/guarded.hpp"

namespace omvara {

inline constexpr std::size_t kOfflineQueueCapacity = 500;
inline constexpr const char* kOfflineQueueFile = "offline_sadhna_queue.json";
inline constexpr const char* kOfflineQueueFull = "offline queue is full";

struct OfflineQueue : Guarded<std::vector<nlohmann::json>> {};

// The record's `client_session_uuid` when it is a string of 8 to 64 UTF-8 bytes.
std::optional<std::string> record_id(const nlohmann::json& record);

// Fills the queue from its file. A file that cannot be read as a JSON array is moved aside
// (so no later save destroys it) and the queue starts empty.
void load_offline_queue(App& app);

// The commands; each throws CommandError with the page's error string.
std::size_t stash_offline_queue(App& app, const nlohmann::json& sessions);
nlohmann::json take_offline_queue(App& app);
std::size_t ack_offline_queue(App& app, const std::vector<std::string>& ids);

}  // namespace omvara
