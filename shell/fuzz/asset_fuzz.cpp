// Any request path of the local origin: it is answered from the table, whole, or not at all.
#include <algorithm>

#include "base/context.hpp"
#include "broken_rule.hpp"
#include "window/assets.hpp"

// No overview comment is allowed for this file, so these notes stand alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace omvara;
    const Context& ctx = context();
    // The raw bytes become the path unchanged, so empty input, NUL bytes and non-UTF-8 text all
    // reach serve_asset.
    const std::string path(reinterpret_cast<const char*>(bytes), size);
    const auto response = serve_asset(ctx, path);
    if (!response) fuzzing::broken("every path is answered, at least by the splash page");
    // The entry is found by key alone, and the body length must then equal that entry's size.
    const auto asset = std::find_if(ctx.assets.begin(), ctx.assets.end(),
                                    [&](const EmbeddedAsset& a) { return a.key == response->key; });
    if (asset == ctx.assets.end() || response->body.size() != asset->size ||
        response->media_type != media_type_for(response->key))
        fuzzing::broken("an answer is one table entry, whole, with its media type");
    const bool html = response->media_type == "text/html";
    // Comparing the two booleans checks both ways: an HTML answer needs exactly one header, the
    // policy, and any other type must not have exactly that one.
    if (html !=
        (response->headers.size() == 1 && response->headers[0].first == "Content-Security-Policy"))
        fuzzing::broken("HTML, and only HTML, carries the content security policy");
    return 0;
}
