/*
 * Answers requests to the local origin from the compressed asset table in the Context. serve_asset
 * normalises the request path and tries a fixed list of keys. It decompresses the first hit and
 * adds a Content-Security-Policy header to HTML. answer_local_request turns the result into a 200
 * scheme response, or a 404 when nothing matched.
 */
#include "window/assets.hpp"

#include <brotli/decode.h>

#include <stdexcept>

namespace omvara {

namespace {

const EmbeddedAsset* find(const Context& ctx, std::string_view key) {
    // A linear scan in which the first matching key wins.
    for (const auto& asset : ctx.assets)
        if (asset.key == key) return &asset;
    return nullptr;
}

std::string decompress(const EmbeddedAsset& asset) {
    // The buffer is sized to the recorded uncompressed size, and a result of any other length
    // counts as corrupt.
    std::string out(asset.size, '\0');
    size_t size = out.size();
    if (BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size,
                                reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size)
        throw std::runtime_error("corrupt built-in asset " + std::string(asset.key));
    return out;
}

}  // namespace

std::string media_type_for(std::string_view key) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".mp3", "audio/mpeg"},        {".png", "image/png"},      {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".woff2", "font/woff2"},
    };
    // The first matching suffix wins, and the match is case-sensitive, so ".PNG" falls through to
    // octet-stream.
    for (auto [ext, type] : types)
        if (key.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const Context& ctx, std::string_view request_path) {
    // Query and fragment are cut, trailing slashes dropped, an empty path becomes index.html, and
    // a leading slash is added: "?x" ends as "/index.html".
    std::string path(request_path.substr(0, request_path.find_first_of("?#")));
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    const EmbeddedAsset* asset = nullptr;
    // Example: "/about/" becomes "/about" and is tried as "/about", "/about.html",
    // "/about/index.html" and then "/index.html"; since the last is fixed, nothing is returned
    // only when the table lacks "/index.html".
    for (const std::string& key :
         {path, path + ".html", path + "/index.html", std::string("/index.html")})
        if ((asset = find(ctx, key))) break;
    if (!asset) return std::nullopt;

    AssetResponse response{
        std::string(asset->key), media_type_for(asset->key), decompress(*asset), {}};
    // Only HTML responses carry the policy header.
    if (response.media_type == "text/html")
        response.headers.emplace_back("Content-Security-Policy", ctx.content_security_policy());
    return response;
}

SchemeResponse answer_local_request(const Context& ctx, std::string_view request_path) {
    auto asset = serve_asset(ctx, request_path);
    if (!asset) return {404, "text/plain", {}, "not found"};
    return {200, std::move(asset->media_type), std::move(asset->headers), std::move(asset->body)};
}

}  // namespace omvara
