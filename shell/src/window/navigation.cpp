/*
 * Keeps local-scheme, about, data and blob addresses, and http or https ones on the site or www
 * host, inside the main window; any other parsed address is refused and passed to open_externally.
 */
#include "window/navigation.hpp"

#include <algorithm>
#include <array>

namespace omvara {

bool allow_navigation(App& app, const std::string& text) {
    const auto address = parse_address(text);
    // Text that does not parse is refused and goes nowhere, not even to the system opener.
    if (!address) return false;
    const auto& scheme = address->scheme;
    if (scheme == app.ctx.local_scheme || scheme == "about" || scheme == "data" || scheme == "blob")
        return true;
    if ((scheme == "http" || scheme == "https") && address->host &&
        (*address->host == app.ctx.site_host || *address->host == app.ctx.www_host))
        return true;
    open_externally(app, *address);
    return false;
}

void open_externally(App& app, const Address& address) {
    static constexpr std::array<std::string_view, 5> external = {"tel", "http", "https", "mailto",
                                                                 "whatsapp"};
    if (std::find(external.begin(), external.end(), address.scheme) != external.end())
        app.shell.open_with_system(address.text);
}

}  // namespace omvara
