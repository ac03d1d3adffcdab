#pragma once
// The store-and-forward hand-off of sittings made offline: kept in memory and in one JSON file
// until the site's chamber page has taken them over and acknowledged them.
#include <chrono>
#include <filesystem>
#include <functional>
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
// How long a save that failed waits before it is tried again, if no change comes first.
inline constexpr std::chrono::seconds kOfflineQueueRetry{10};

// One stash or ack, as it changes the records; what it refused, if anything.
using QueueChange = std::function<std::optional<std::string>(std::vector<nlohmann::json>&)>;

struct QueueState {
    std::vector<nlohmann::json> records;  // what the pages see
    // False while the file holds what memory lacks (it could not be read or trimmed): it is then
    // never written over, and the changes since are made again on its records once it loads.
    bool file_loaded = true;
    std::vector<QueueChange> since_load;
    bool unsaved = false;       // memory holds what the file lacks; a save is tried again later
    bool told_unsaved = false;  // the member knows a sitting is not yet on disk
    bool retry_waiting = false;
};

struct OfflineQueue : Guarded<QueueState> {};

// The record's `client_session_uuid` when it is a string of 8 to 64 UTF-8 bytes.
std::optional<std::string> record_id(const nlohmann::json& record);

// Fills the queue from its file. Records beyond the capacity and bytes that are no record are set
// aside beside it, and the member is told where; a file that cannot be read is left as it is.
void load_offline_queue(App& app);

// The commands; each throws CommandError with the page's error string. A stash or ack whose save
// fails stays in memory, is saved at the next change or by a later retry, and still fails, so
// that the page keeps its own copy too.
std::size_t stash_offline_queue(App& app, const nlohmann::json& sessions);
nlohmann::json take_offline_queue(App& app);
std::size_t ack_offline_queue(App& app, const std::vector<std::string>& ids);

}  // namespace omvara
