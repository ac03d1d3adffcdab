/*
 * Turns the update endpoint's status and body into a CheckResult. read_check_answer screens the
 * body by size and nesting before parsing, then reads the version, the optional pub_date and the
 * archive entry for this platform, and only then compares the version with the floor. The helpers
 * each return nothing for a malformed part, which the caller turns into Failed.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "base/address.hpp"

namespace omvara {

namespace {

using nlohmann::json;

// Nesting beyond this is no manifest; checked before the parser builds anything.
constexpr int kMaxDepth = 8;

// Brackets inside strings are not counted; an escaped quote, as in "a\"[", keeps the string open.
// For {"a":[[1]]} the depth reaches 3; the ninth nested opening returns false.
bool shallow(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// A key that is absent or holds a non-string both give nothing.
std::optional<std::string> text_field(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "version" is preferred and "name" used only without it; every leading 'v' is dropped, so
// "vv1.2.3" is read as "1.2.3".
std::optional<Version> release_version(const json& manifest) {
    auto text = text_field(manifest, "version");
    if (!text) text = text_field(manifest, "name");
    if (!text) return std::nullopt;
    std::string_view bare = *text;
    while (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
    return parse_version(bare);
}

struct Archive {
    std::string url;
    std::string signature;
    std::optional<std::uint64_t> size;
};

// The archive's address, signature and declared size: under the first platform key present,
// else the top level when there is no `platforms`. A size, when given, is a positive integer.
std::optional<Archive> archive_of(const json& manifest,
                                  const std::vector<std::string>& platform_keys) {
    // Without a platforms member the manifest's top level is the entry.
    const json* entry = &manifest;
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        // Once platforms is present, a non-object there, no listed key, or a non-object under the
        // key found all fail; the top level is not tried.
        if (!platforms->is_object()) return std::nullopt;
        entry = nullptr;
        for (const auto& key : platform_keys) {
            const auto it = platforms->find(key);
            if (it != platforms->end()) {
                entry = &*it;
                break;
            }
        }
        if (!entry || !entry->is_object()) return std::nullopt;
    }
    auto url = text_field(*entry, "url");
    auto signature = text_field(*entry, "signature");
    // The address must also parse as one, not merely be a string.
    if (!url || !signature || !parse_address(*url)) return std::nullopt;
    std::optional<std::uint64_t> size;
    if (const auto it = entry->find("size"); it != entry->end()) {
        // Zero, negatives, fractions and non-numbers all fail the whole archive; an absent size is
        // allowed.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0) return std::nullopt;
        size = it->get<std::uint64_t>();
    }
    return Archive{std::move(*url), std::move(*signature), size};
}

// The bounds test comes before any indexing; value is built decimal, "09" giving 9.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339(std::string_view text) {
    int year, month, day, hour, minute, second;
    // digits(text, 0, 4) confirms at least four characters and the size test then confirms
    // nineteen, so every fixed position read after them exists.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return false;
    // The month is range-checked before days_in_month indexes its table with it; the || stops at
    // the first failure. A second of 60 allows a leap second.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return false;
    size_t at = 19;
    // A fraction is optional but needs at least one digit: "09:30:00.Z" fails.
    if (at < text.size() && text[at] == '.') {
        const size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first) return false;
    }
    const auto zone = text.substr(at);
    if (zone == "Z" || zone == "z") return true;
    int offset_hour, offset_minute;
    // Offsets are exactly "+hh:mm" or "-hh:mm" with nothing after them.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
           digits(zone, 1, 2, offset_hour) && zone[3] == ':' && digits(zone, 4, 2, offset_minute) &&
           offset_hour <= 23 && offset_minute <= 59;
}

CheckResult read_check_answer(long status, std::string_view body, const Version& floor,
                              const std::vector<std::string>& platform_keys) {
    const CheckResult failed{CheckOutcome::Failed, std::nullopt};
    // 204 is tested before the 2xx range, since it carries no body.
    if (status == 204) return {CheckOutcome::UpToDate, std::nullopt};
    if (status < 200 || status > 299) return failed;
    // Size and nesting are checked on the raw text so an oversized or deep body never reaches the
    // parser.
    if (body.size() > kMaxManifestBytes || !shallow(body)) return failed;
    // With exceptions off, unparsable text yields a discarded value, which the object test
    // rejects.
    const json manifest = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!manifest.is_object()) return failed;
    const auto version = release_version(manifest);
    if (!version) return failed;
    // pub_date is optional, but when present it must be an RFC 3339 string.
    if (const auto date = manifest.find("pub_date"); date != manifest.end())
        if (!date->is_string() || !is_rfc3339(date->get_ref<const std::string&>())) return failed;
    auto archive = archive_of(manifest, platform_keys);
    // A flat manifest is invalid without its pair; a missing platform entry matters only for a
    // release that is offered.
    if (!archive && !manifest.contains("platforms")) return failed;
    // With floor 1.4.0, an offered 1.4.0 is up to date, and so is 1.3.9, even when no platform
    // entry matched.
    if (*version <= floor) return {CheckOutcome::UpToDate, std::nullopt};
    if (!archive) return failed;
    return {CheckOutcome::Update, Release{*version, std::move(archive->url),
                                          std::move(archive->signature), archive->size}};
}

}  // namespace omvara
