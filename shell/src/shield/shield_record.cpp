/*
 * Keeps the Shield's record as a map from what was raised to the member's own value, mirrored in a
 * JSON file. load fills the map from the file. raised and given_back each build a changed copy and
 * hand it to keep, which writes the file before the map takes the copy. If the write fails, the
 * map keeps its old entries; a failure only in the folder flush still lets the change through.
 */
#include "shield/shield_record.hpp"

#include <fstream>
#include <sstream>

#include "base/bounded_json.hpp"
#include "base/command_error.hpp"
#include "base/durable_file.hpp"

namespace omvara {

namespace {

using nlohmann::json;

std::string unreadable(const std::filesystem::path& file, const std::string& why) {
    return "the Focus Shield's record " + file.string() + " cannot be read: " + why;
}

}  // namespace

void ShieldRecord::load() {
    // Cleared first, so a record without a file, or with no file on disk, starts empty.
    raised_.clear();
    std::error_code error;
    if (!file_ || !std::filesystem::exists(*file_, error)) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) throw CommandError(unreadable(*file_, "it cannot be opened"));
    std::ostringstream text;
    text << in.rdbuf();
    const json document = parse_bounded_json(text.str(), 3).value;
    if (!document.is_object() || !document.contains("raised") || !document["raised"].is_array())
        throw CommandError(unreadable(*file_, "it is not a record of the Shield"));
    for (const json& entry : document["raised"]) {
        if (!entry.is_object() || !entry.contains("by") || !entry["by"].is_string())
            throw CommandError(unreadable(*file_, "an entry names nothing raised"));
        const auto value = entry.find("members_value");
        // A later entry with the same "by" replaces an earlier one; a members_value that is
        // missing or not a boolean is stored as no value.
        raised_[entry["by"].get<std::string>()] = value != entry.end() && value->is_boolean()
                                                      ? std::optional(value->get<bool>())
                                                      : std::nullopt;
    }
}

std::optional<bool> ShieldRecord::members_value(const std::string& what) const {
    const auto it = raised_.find(what);
    return it == raised_.end() ? std::nullopt : it->second;
}

void ShieldRecord::raised(const std::string& what, std::optional<bool> members_value) {
    Entries entries = raised_;
    entries[what] = members_value;
    keep(std::move(entries));
}

void ShieldRecord::given_back(const std::string& what) {
    if (!holds(what)) return;
    Entries entries = raised_;
    entries.erase(what);
    keep(std::move(entries));
}

void ShieldRecord::keep(Entries entries) {
    // An unchanged record writes nothing, so raising the same thing again with the same value
    // costs no write.
    if (entries == raised_) return;
    if (file_) {
        json list = json::array();
        for (const auto& [what, value] : entries) {
            json entry{{"by", what}};
            if (value) entry["members_value"] = *value;
            list.push_back(std::move(entry));
        }
        auto temporary = *file_;
        temporary += ".tmp";
        // Any other write failure throws before raised_ changes, so the map still matches what the
        // file held.
        try {
            replace_file_durably(*file_, temporary, json{{"raised", list}}.dump() + "\n");
        } catch (const FolderNotFlushed&) {
            // In place: only a power loss could still bring the old record back.
        } catch (const CommandError& e) {
            throw CommandError("the Focus Shield's record " + file_->string() +
                               " cannot be written: " + e.what());
        }
    }
    raised_ = std::move(entries);
}

}  // namespace omvara
