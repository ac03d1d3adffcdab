/*
 * Decides from an address alone whether it shows the chamber. It splits off the fragment and
 * query, skips any scheme and authority, then tests the path's prefix or looks for the mark in the
 * query.
 */
#include "window/chamber_page.hpp"

namespace omvara {

bool shows_chamber(std::string_view address, std::string_view query_mark) {
    const std::string_view before_fragment = address.substr(0, address.find('#'));
    const size_t question = before_fragment.find('?');
    std::string_view path = before_fragment.substr(0, question);
    const std::string_view query = question == std::string_view::npos
                                       ? std::string_view()
                                       : before_fragment.substr(question + 1);
    // The path starts after the authority, if the address has one.
    if (const size_t authority = path.find("://"); authority != std::string_view::npos) {
        const size_t slash = path.find('/', authority + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // This is a prefix test, so "/sadhna-chamber-old" matches too; the mark may sit anywhere in
    // the query.
    return path.starts_with(kChamberPath) || query.find(query_mark) != std::string_view::npos;
}

}  // namespace omvara
