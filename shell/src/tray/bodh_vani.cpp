/*
 * Picks the day's reflection from a compiled-in JSON document and shows it as a notification.
 * read_bodh parses with a callback that marks duplicate keys, then requires a string attribution
 * and an array of objects, each with string theme and text; any deviation yields nothing.
 * bodh_vani_for indexes that list by whole UTC days since 1970, and show_bodh_vani feeds it the
 * current time.
 */
#include "tray/bodh_vani.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "base/compiled_files.hpp"

namespace omvara {

namespace {

using nlohmann::json;

// nlohmann keeps the last of two equal keys; a document that names a key twice is not ours.
json parse_without_duplicate_keys(std::string_view document) {
    // A stack of key sets, one per open object, so nested objects keep their keys apart:
    // {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == json::parse_event_t::object_end) open_objects.pop_back();
        if (event == json::parse_event_t::key)
            duplicate = duplicate || !open_objects.back().insert(parsed.get<std::string>()).second;
        return true;
    };
    // With exceptions off, malformed JSON comes back as a discarded value, which read_bodh rejects
    // just like a duplicate.
    json value = json::parse(document, callback, /*allow_exceptions=*/false);
    return duplicate ? json(json::value_t::discarded) : value;
}

std::optional<std::string> string_at(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<Bodh> read_bodh(std::string_view document) {
    const json value = parse_without_duplicate_keys(document);
    if (!value.is_object()) return std::nullopt;
    const auto attribution = string_at(value, "attribution");
    const auto list = value.find("reflections");
    if (!attribution || list == value.end() || !list->is_array()) return std::nullopt;
    Bodh bodh{*attribution, {}};
    for (const json& entry : *list) {
        // One bad entry rejects the whole document rather than being skipped.
        if (!entry.is_object()) return std::nullopt;
        auto theme = string_at(entry, "theme");
        auto text = string_at(entry, "text");
        if (!theme || !text) return std::nullopt;
        bodh.reflections.push_back({std::move(*theme), std::move(*text)});
    }
    return bodh;
}

std::optional<Notification> bodh_vani_for(std::string_view document, std::int64_t unix_seconds) {
    const auto bodh = read_bodh(document);
    if (!bodh || bodh->reflections.empty() || unix_seconds < 0) return std::nullopt;
    // The check above makes the seconds non-negative, so division floors to whole days: 172800
    // seconds is day 2, which with 5 reflections picks index 2.
    const auto day = static_cast<std::uint64_t>(unix_seconds / 86400);
    const Reflection& today = bodh->reflections[day % bodh->reflections.size()];
    return Notification{"📖 Today's Bodh Vani · " + today.theme,
                        today.text + "\n— " + bodh->attribution};
}

void show_bodh_vani(App& app) {
    // Flooring to seconds makes the count below a number of seconds since the epoch.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (auto notification =
            bodh_vani_for(compiled::text(compiled::bodh_vani_json), now.time_since_epoch().count()))
        app.shell.notify(*notification);
}

}  // namespace omvara
