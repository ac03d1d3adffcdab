/*
 * Keeps the offline queue of sitting records: a JSON array in a guarded state, mirrored in a file
 * in the app data folder. Stash adds records whose valid id is not yet queued, up to a capacity.
 * Ack removes records by id, and take returns a copy. Both changing commands save the whole array
 * inside the guarded call and return its new length or throw the save's error. load_offline_queue
 * fills memory from the file, setting an unreadable file aside.
 */
#include "offline_queue.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "command_error.hpp"
#include "durable_file.hpp"

namespace omvara {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

OfflineQueue& queue_of(App& app) {
    auto queue = app.states.get<OfflineQueue>();
    if (!queue) throw CommandError("the offline queue is not registered");
    return *queue;
}

std::optional<fs::path> queue_path(App& app) {
    auto dir = app.shell.data_dir();
    if (!dir) return std::nullopt;
    return *dir / kOfflineQueueFile;
}

// The same text as json(records).dump(), without first copying every record into one value.
std::string serialise(const std::vector<json>& records) {
    std::string text = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) text += ',';
        text += records[i].dump();
    }
    return text + "]";
}

// The save's error text, if any. Errors come back as values: an exception thrown under the
// queue's lock would make the lock unusable for good.
std::optional<std::string> save(App& app, const std::vector<json>& records) {
    const auto path = queue_path(app);
    if (!path) return "no app data folder";
    // The temporary file sits beside the queue file, differing only in extension, and both paths
    // go to replace_file_durably.
    auto tmp = *path;
    tmp.replace_extension("json.tmp");
    try {
        replace_file_durably(*path, tmp, serialise(records));
    } catch (const CommandError& e) {
        return e.what();
    }
    return std::nullopt;
}

struct Outcome {
    std::size_t count;
    std::optional<std::string> error;
};

std::size_t count_or_throw(const Outcome& outcome) {
    if (outcome.error) throw CommandError(*outcome.error);
    return outcome.count;
}

std::optional<std::vector<json>> read_queue_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // A read error, text that does not parse (parse returns a discarded value instead of
    // throwing), or any value other than an array counts as unreadable.
    if (in.bad()) return std::nullopt;
    json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    return parsed.get<std::vector<json>>();
}

void move_aside(const fs::path& path) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    // The UTC time stamp gives files set aside at different seconds distinct names; a failed
    // rename is ignored.
    std::strftime(stamp, sizeof stamp, ".unreadable-%Y%m%dT%H%M%SZ", &utc);
    auto aside = path;
    aside += stamp;
    std::error_code ignored;
    fs::rename(path, aside, ignored);
}

bool holds_id(const std::vector<json>& records, const std::string& id) {
    return std::any_of(records.begin(), records.end(),
                       [&](const json& record) { return record_id(record) == id; });
}

}  // namespace

std::optional<std::string> record_id(const json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("client_session_uuid");
    if (it == record.end() || !it->is_string()) return std::nullopt;
    const auto& id = it->get_ref<const std::string&>();
    // An id must be a string of 8 to 64 bytes; a record without one is never stashed and is always
    // removed by ack.
    if (id.size() < 8 || id.size() > 64) return std::nullopt;
    return id;
}

void load_offline_queue(App& app) {
    auto queue = app.states.get<OfflineQueue>();
    if (!queue) return;
    queue->try_with([&](std::vector<json>& records) {
        const auto path = queue_path(app);
        std::error_code ec;
        // A missing file leaves the queue as it is; only a file that exists but cannot be read is
        // moved aside.
        if (!path || !fs::exists(*path, ec)) return;
        if (auto loaded = read_queue_file(*path))
            records = std::move(*loaded);
        else
            move_aside(*path);
    });
}

std::size_t stash_offline_queue(App& app, const json& sessions) {
    return count_or_throw(queue_of(app).with([&](std::vector<json>& records) {
        bool dropped_for_room = false;
        for (const json& session : sessions) {
            const auto id = record_id(session);
            // Duplicates are checked against the records kept so far, including ones added earlier
            // in this call, so a repeated id in one batch is stored once.
            if (!id || holds_id(records, *id)) continue;
            // Once full, the remaining sessions only set the flag; the kept records are still
            // saved, and the full-queue text becomes the error.
            if (records.size() >= kOfflineQueueCapacity) {
                dropped_for_room = true;
                continue;
            }
            records.push_back(session);
        }
        auto error = save(app, records);
        // The page would otherwise count the dropped sitting as kept by the app.
        if (!error && dropped_for_room) error = kOfflineQueueFull;
        return Outcome{records.size(), error};
    }));
}

json take_offline_queue(App& app) {
    return queue_of(app).with([](std::vector<json>& records) { return json(records); });
}

std::size_t ack_offline_queue(App& app, const std::vector<std::string>& ids) {
    return count_or_throw(queue_of(app).with([&](std::vector<json>& records) {
        std::erase_if(records, [&](const json& record) {
            const auto id = record_id(record);
            // Records without a valid id are dropped together with the acknowledged ones.
            return !id || std::find(ids.begin(), ids.end(), *id) != ids.end();
        });
        return Outcome{records.size(), save(app, records)};
    }));
}

}  // namespace omvara
