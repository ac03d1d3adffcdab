#include "queue/offline_queue.hpp"

#include <algorithm>
#include <iostream>

#include "base/command_error.hpp"
#include "base/durable_file.hpp"
#include "queue/queue_file.hpp"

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

void tell(App& app, const std::vector<std::string>& news) {
    for (const auto& text : news) {
        std::cerr << "omvara: " << text << std::endl;
        app.shell.notify({"Omvara", text});
    }
}

// Reads the file again, now that it may load, and makes the changes since the start on it.
std::optional<std::string> load_again(App& app, QueueState& state, const fs::path& path) {
    QueueLoad load = load_queue_file(path, kOfflineQueueCapacity);
    if (!load.whole)
        return "the file of sittings kept offline is not written over until it can be read: " +
               load.trouble;
    for (const auto& change : state.since_load) change(load.records);
    state.records = std::move(load.records);
    state.since_load.clear();
    state.file_loaded = true;
    tell(app, load.news);
    return std::nullopt;
}

void retry_save(App& app);

// Errors come back as values: an exception thrown under the queue's lock would make the lock
// unusable for good. What memory holds stays there until a save succeeds.
std::optional<std::string> save(App& app, QueueState& state) {
    const auto path = queue_path(app);
    std::optional<std::string> error;
    bool written = false;
    if (!path) {
        error = "no app data folder";
    } else if (!state.file_loaded) {
        error = load_again(app, state, *path);
    }
    if (path && !error) {
        auto tmp = *path;
        tmp.replace_extension("json.tmp");
        try {
            replace_file_durably(*path, tmp, serialise(state.records));
            written = true;
        } catch (const FolderNotFlushed& e) {
            written = true;
            error = e.what();
        } catch (const CommandError& e) {
            error = e.what();
        }
    }
    if (written && state.unsaved)
        std::cerr << "omvara: the sittings kept offline are saved now" << std::endl;
    state.unsaved = !written;
    if (written) state.told_unsaved = false;
    if (state.unsaved && !state.retry_waiting) {
        state.retry_waiting = true;
        app.shell.run_in_background_after(kOfflineQueueRetry,
                                          [&app](std::stop_token) { retry_save(app); });
    }
    return error;
}

void retry_save(App& app) {
    if (auto queue = app.states.get<OfflineQueue>())
        queue->try_with([&](QueueState& state) {
            state.retry_waiting = false;
            if (state.unsaved) save(app, state);
        });
}

struct Outcome {
    std::size_t count;
    std::optional<std::string> error;  // the save's, else the change's refusal
};

// Makes `change`, remembers it while the file is not loaded, and saves.
Outcome change_and_save(App& app, QueueState& state, const QueueChange& change) {
    std::optional<std::string> refusal = change(state.records);
    if (!state.file_loaded) state.since_load.push_back(change);
    const auto error = save(app, state);
    return {state.records.size(), error ? error : refusal};
}

// Thrown only once the lock is released, which an exception inside would make unusable.
std::size_t count_or_throw(const Outcome& outcome) {
    if (outcome.error) throw CommandError(*outcome.error);
    return outcome.count;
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
    if (id.size() < 8 || id.size() > 64) return std::nullopt;
    return id;
}

void load_offline_queue(App& app) {
    auto queue = app.states.get<OfflineQueue>();
    const auto path = queue_path(app);
    if (!queue || !path) return;
    queue->try_with([&](QueueState& state) {
        QueueLoad load = load_queue_file(*path, kOfflineQueueCapacity);
        state.records = std::move(load.records);
        state.file_loaded = load.whole;
        if (!load.whole)
            std::cerr << "omvara: the offline queue file " << path->string()
                      << " is left as it is until it can be read: " << load.trouble << std::endl;
        // What was set aside is safe beside the file: the file may now hold only what loaded.
        if (load.rewrite) save(app, state);
        tell(app, load.news);
    });
}

std::size_t stash_offline_queue(App& app, const json& sessions) {
    return count_or_throw(queue_of(app).with([&](QueueState& state) {
        const Outcome outcome = change_and_save(app, state, [sessions](std::vector<json>& records) {
            std::optional<std::string> refusal;
            for (const json& session : sessions) {
                const auto id = record_id(session);
                if (!id || holds_id(records, *id)) continue;
                // The page would otherwise count the dropped sitting as kept by the app.
                if (records.size() >= kOfflineQueueCapacity)
                    refusal = kOfflineQueueFull;
                else
                    records.push_back(session);
            }
            return refusal;
        });
        // A sitting the disk did not take lives in memory only: the member must know.
        if (state.unsaved && !state.told_unsaved) {
            state.told_unsaved = true;
            const std::string text = "Your sitting is kept in Omvara, but not yet on disk (" +
                                     outcome.error.value_or("") +
                                     "). It is saved as soon as it can be; keep Omvara running "
                                     "until then.";
            std::cerr << "omvara: " << text << std::endl;
            app.shell.notify({"Omvara", text});
        }
        return outcome;
    }));
}

json take_offline_queue(App& app) {
    return queue_of(app).with([](QueueState& state) { return json(state.records); });
}

std::size_t ack_offline_queue(App& app, const std::vector<std::string>& ids) {
    return count_or_throw(queue_of(app).with([&](QueueState& state) {
        return change_and_save(app, state, [ids](std::vector<json>& records) {
            std::erase_if(records, [&](const json& record) {
                const auto id = record_id(record);
                return !id || std::find(ids.begin(), ids.end(), *id) != ids.end();
            });
            return std::optional<std::string>();
        });
    }));
}

}  // namespace omvara
