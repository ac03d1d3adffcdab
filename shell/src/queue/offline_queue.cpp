#include "queue/offline_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>

#include "base/command_error.hpp"
#include "base/durable_file.hpp"
#include "queue/queue_splitter.hpp"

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

struct Saved {
    bool replaced;                     // the file now holds the records
    std::optional<std::string> error;  // what the page is told went wrong
};

// Errors come back as values: an exception thrown under the queue's lock would make the lock
// unusable for good.
Saved save(App& app, const std::vector<json>& records) {
    const auto path = queue_path(app);
    if (!path) return {false, "no app data folder"};
    auto tmp = *path;
    tmp.replace_extension("json.tmp");
    try {
        replace_file_durably(*path, tmp, serialise(records));
    } catch (const FolderNotFlushed& e) {
        return {true, e.what()};
    } catch (const CommandError& e) {
        return {false, e.what()};
    }
    return {true, std::nullopt};
}

struct Outcome {
    std::size_t count;
    std::optional<std::string> error;
};

// Applies `change` to a copy of the records and keeps the copy only once the file holds it, so
// a failed save leaves memory and file in step, as they were.
template <class Change>
Outcome change_and_save(App& app, std::vector<json>& records, Change change) {
    std::vector<json> changed = records;
    std::optional<std::string> refusal = change(changed);
    auto saved = save(app, changed);
    if (saved.replaced) records = std::move(changed);
    return {records.size(), saved.error ? saved.error : refusal};
}

std::size_t count_or_throw(const Outcome& outcome) {
    if (outcome.error) throw CommandError(*outcome.error);
    return outcome.count;
}

// The queue file's name with `what` and the time added: a file beside it that no save touches.
fs::path beside(const fs::path& path, const char* what) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%dT%H%M%SZ", &utc);
    auto aside = path;
    aside += std::string(".") + what + stamp;
    return aside;
}

void move_aside(App& app, const fs::path& path) {
    const fs::path aside = beside(path, "unreadable");
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) {
        std::cerr << "omvara: the offline queue file " << path.string()
                  << " is unreadable and could not be moved aside: " << os_error(ec.value())
                  << std::endl;
        return;
    }
    std::cerr << "omvara: the offline queue file was unreadable and is moved aside to "
              << aside.string() << std::endl;
    // Told once: the next start finds no file there.
    app.shell.notify({"Omvara",
                      "Omvara's file of sittings kept offline could not be read. It is set aside, "
                      "safe, in " +
                          aside.string() + "."});
}

// A new file named `stem` and a unique ending, written from start to end, on stable storage
// once kept; removed when not kept.
class AsideFile {
  public:
    explicit AsideFile(const fs::path& stem) {
        std::string pattern = stem.string() + "-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return;
        path_ = pattern;
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            ::unlink(path_.c_str());
        }
    }
    ~AsideFile() {
        if (file_) std::fclose(file_);
        if (file_ && !kept_) ::unlink(path_.c_str());
    }
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    std::FILE* file() const { return file_; }
    const fs::path& path() const { return path_; }
    // False when its bytes may not all be on disk.
    bool keep() {
        const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
        kept_ = flushed;
        return kept_;
    }

  private:
    fs::path path_;
    std::FILE* file_ = nullptr;
    bool kept_ = false;
};

// Loads at most the queue's capacity; the records beyond it go to a file beside the queue file,
// on disk before the queue file is rewritten without them.
void load_records(App& app, const fs::path& path, std::vector<json>& records) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    AsideFile excess(beside(path, "excess"));
    if (!excess.file()) {
        std::cerr << "omvara: cannot write beside the offline queue file " << path.string()
                  << "; it is left as it is" << std::endl;
        return;
    }
    SplitQueue split = split_queue(in, kOfflineQueueCapacity, excess.file());
    if (!split.readable) return move_aside(app, path);
    if (split.set_aside > 0) {
        if (!excess.keep()) {
            std::cerr << "omvara: could not set aside the offline queue's excess records; the "
                         "file is left as it is"
                      << std::endl;
            return;
        }
        const std::string text = std::to_string(split.set_aside) +
                                 " sittings kept offline were more than Omvara holds at once. They "
                                 "are set aside, safe, in " +
                                 excess.path().string() + ".";
        std::cerr << "omvara: " << text << std::endl;
        save(app, split.kept);
        app.shell.notify({"Omvara", text});
    }
    records = std::move(split.kept);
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
    if (!queue) return;
    queue->try_with([&](std::vector<json>& records) {
        const auto path = queue_path(app);
        std::error_code ec;
        if (path && fs::exists(*path, ec)) load_records(app, *path, records);
    });
}

std::size_t stash_offline_queue(App& app, const json& sessions) {
    return count_or_throw(queue_of(app).with([&](std::vector<json>& records) {
        return change_and_save(app, records, [&](std::vector<json>& changed) {
            std::optional<std::string> refusal;
            for (const json& session : sessions) {
                const auto id = record_id(session);
                if (!id || holds_id(changed, *id)) continue;
                // The page would otherwise count the dropped sitting as kept by the app.
                if (changed.size() >= kOfflineQueueCapacity)
                    refusal = kOfflineQueueFull;
                else
                    changed.push_back(session);
            }
            return refusal;
        });
    }));
}

json take_offline_queue(App& app) {
    return queue_of(app).with([](std::vector<json>& records) { return json(records); });
}

std::size_t ack_offline_queue(App& app, const std::vector<std::string>& ids) {
    return count_or_throw(queue_of(app).with([&](std::vector<json>& records) {
        return change_and_save(app, records, [&](std::vector<json>& changed) {
            std::erase_if(changed, [&](const json& record) {
                const auto id = record_id(record);
                return !id || std::find(ids.begin(), ids.end(), *id) != ids.end();
            });
            return std::optional<std::string>();
        });
    }));
}

}  // namespace omvara
