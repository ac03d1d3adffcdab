// Any address the web view may be asked to show, and any window address and site path given to
// open_sanctuary_at: what is allowed, what goes to the system opener, and where the window goes.
// An input is an address, then on the next line a site path; the whole input is tried as an
// address as well.
#include <algorithm>

#include "fuzz_app.hpp"
#include "input_parts.hpp"
#include "window/main_window.hpp"
#include "window/navigation.hpp"

namespace {

using namespace omvara;

void check_decision(fuzzing::FuzzApp& fuzz, const std::string& text) {
    fuzz.shell.opened.clear();
    const bool allowed = allow_navigation(fuzz.app, text);
    const auto address = parse_address(text);
    const Context& ctx = fuzz.app.ctx;
    if (allowed) {
        if (!address) fuzzing::broken("only an address that parses is allowed");
        const auto& scheme = address->scheme;
        const bool web = scheme == "http" || scheme == "https";
        const auto& host = address->host;
        if (web ? !host || (*host != ctx.site_host && *host != ctx.www_host)
                : scheme != ctx.local_scheme && scheme != "about" && scheme != "data" &&
                      scheme != "blob")
            fuzzing::broken("only the local pages, the site's hosts and inert schemes show");
    }
    if (fuzz.shell.opened.empty()) return;
    static const std::string external[] = {"tel", "http", "https", "mailto", "whatsapp"};
    if (allowed || fuzz.shell.opened.size() != 1 || fuzz.shell.opened[0] != text || !address ||
        std::find(std::begin(external), std::end(external), address->scheme) == std::end(external))
        fuzzing::broken("a refused address goes whole, once, and only with an external scheme");
}

void check_routing(fuzzing::FuzzApp& fuzz, const std::string& shown, const std::string& path) {
    auto& window = *fuzz.shell.window;
    window.calls.clear();
    window.shown_address = shown;
    open_sanctuary_at(fuzz.app, path);
    const std::string& last = window.calls.back();
    const std::string routed = "navigate " + fuzz.app.ctx.local_origin + "/index.html?go=";
    if (last.starts_with(routed)) {
        const auto encoded = std::string_view(last).substr(routed.size());
        if (!std::all_of(encoded.begin(), encoded.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) ||
                       std::string_view("-._~/%").find(c) != std::string_view::npos;
            }))
            fuzzing::broken("a routed path cannot end the query or add to it");
    } else if (last != "navigate " + fuzz.app.ctx.site + path) {
        fuzzing::broken("the window goes to the site path or through the splash page");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static fuzzing::FuzzApp fuzz;
    static const bool created = (create_main_window(fuzz.app), true);
    (void)created;
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    check_decision(fuzz, std::string(rest));
    const std::string address = fuzzing::next_part(rest);
    check_decision(fuzz, address);
    check_routing(fuzz, address, std::string(rest));
    return 0;
}
