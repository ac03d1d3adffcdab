/*
 * Builds and checks sign-in addresses with libcurl's URL API. browser_address parses the start URL
 * a page supplies and accepts it only when is_sign_in_start finds https, the site's host, no port
 * but 443, path "/api.php", an action=google_sign_in_start pair and none of the three reserved
 * names. It then overwrites host, port and fragment and appends the loopback port, challenge and
 * state. Query pairs are form-decoded before the check so names are matched as the server would
 * read them.
 */
#include "sign_in/sign_in_address.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace omvara {

namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Nothing whenever curl_url_get reports the part absent or unreadable; the text curl allocates is
// copied and freed.
std::optional<std::string> part(const Url& url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Only ASCII letters change, so the result does not depend on the locale.
std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// application/x-www-form-urlencoded: "+" is a space, then percent escapes are decoded.
std::string form_decode(std::string text) {
    // Plus signs become spaces before unescaping, so a literal plus sent as "%2B" survives:
    // "a+b%2B" decodes to "a b+".
    std::replace(text.begin(), text.end(), '+', ' ');
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    // A failed unescape yields an empty string, not an error.
    if (!decoded) return {};
    std::string out(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Empty pieces from "&&" or a trailing "&" are skipped, and a pair without "=" gets an empty
    // value: "x&action=y" gives ("x", "") and ("action", "y").
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        pairs.emplace_back(form_decode(std::string(pair.substr(0, eq))),
                           eq == std::string_view::npos
                               ? std::string()
                               : form_decode(std::string(pair.substr(eq + 1))));
    }
    return pairs;
}

bool is_sign_in_start(const Context& ctx, const Url& url) {
    const auto host = part(url, CURLUPART_HOST);
    const auto port = part(url, CURLUPART_PORT);  // only when one is written
    // User information is refused outright, empty or not: browsers and this parser do not
    // always agree where it ends ("https://evil\@site/" is the site here, "evil" to a browser).
    if (part(url, CURLUPART_USER) || part(url, CURLUPART_PASSWORD) || part(url, CURLUPART_OPTIONS))
        return false;
    // A missing scheme or path compares unequal to the text, so it fails; the host is matched in
    // lower case, and a written port passes only as "443".
    if (part(url, CURLUPART_SCHEME) != "https" || !host || ascii_lower(*host) != ctx.site_host ||
        (port && *port != "443") || part(url, CURLUPART_PATH) != "/api.php")
        return false;
    bool started = false;
    for (const auto& [name, value] : form_pairs(part(url, CURLUPART_QUERY).value_or(""))) {
        // Rejecting any existing dc, ds or desktop pair means the values appended later are the
        // only ones in the query.
        if (name == "dc" || name == "ds" || name == "desktop") return false;
        started = started || (name == "action" && value == "google_sign_in_start");
    }
    return started;
}

}  // namespace

std::optional<std::string> browser_address(const Context& ctx, std::string_view start_url,
                                           std::uint16_t port, std::string_view challenge,
                                           std::string_view state) {
    // The Url handle frees itself on every return path.
    Url url(curl_url(), curl_url_cleanup);
    const std::string text(start_url);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
        !is_sign_in_start(ctx, url))
        return std::nullopt;
    // The browser gets the site's own host and no port, whatever spelling passed the checks.
    if (curl_url_set(url.get(), CURLUPART_HOST, ctx.site_host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    // The values are digits and URL-safe Base64: nothing in them needs escaping.
    for (const std::string& pair : {"desktop=" + std::to_string(port),
                                    "dc=" + std::string(challenge), "ds=" + std::string(state)})
        if (curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY) != CURLUE_OK)
            return std::nullopt;
    // CURLU_NO_DEFAULT_PORT keeps curl from writing ":443" into the result.
    return part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

std::string finishing_address(const Context& ctx, std::string_view code,
                              std::string_view verifier) {
    // The code and verifier go in unescaped, so both must stay within URL-safe characters.
    return ctx.site + "/api.php?action=google_sign_in_desktop&code=" + std::string(code) +
           "&verifier=" + std::string(verifier);
}

}  // namespace omvara
