/*
 * Splits an address into its lower-cased scheme and, only when an authority follows, a host found
 * by curl. Text without a valid scheme is not an absolute address. Paths are also percent-encoded
 * here, byte by byte.
 */
#include "base/address.hpp"

#include <curl/curl.h>

#include <memory>

namespace omvara {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::string> scheme_of(std::string_view text) {
    const auto colon = text.find(':');
    // A scheme needs at least one character and must start with a letter, so ":x" and "1ab:x" both
    // fail.
    if (colon == 0 || colon == std::string_view::npos || !is_alpha(text[0])) return std::nullopt;
    std::string scheme;
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        // Case is folded by hand, so the result does not depend on the locale.
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

// curl's parser, so that hosts are found the way a URL standard reader finds them.
std::optional<std::string> host_of(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return std::nullopt;
    const std::string copy(text);
    // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it cannot fetch, such as the local scheme.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string result(host);
    curl_free(host);
    return result;
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
    auto scheme = scheme_of(text);
    if (!scheme) return std::nullopt;
    Address address{std::string(text), std::move(*scheme), std::nullopt};
    if (text.substr(address.scheme.size() + 1).starts_with("//")) {
        address.host = host_of(text);
        if (!address.host) return std::nullopt;
    }
    return address;
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' ||
            c == '.' || c == '/' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // A space, byte 0x20, becomes "%20": high nibble 2, low nibble 0.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace omvara
