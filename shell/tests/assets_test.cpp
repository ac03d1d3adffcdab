/*
 * Exercises serve_asset on the compiled-in files: request paths mapped to stored keys with query
 * and fragment dropped, a trailing slash removed, a missing .html added and the splash page as
 * fallback; media types taken from the served key; bodies decompressed with site placeholders
 * filled; and the Content-Security-Policy header only on HTML, listing the injected script hashes.
 */
#include "window/assets.hpp"

#include <gtest/gtest.h>

namespace omvara {
namespace {

TEST(Assets, RequestPathsFallBackToTheSplashPage) {
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/app.js", "/app.js"},
        {"/app.js?v=2#x", "/app.js"},
        {"/vendor/css/sadhna-chamber.css/", "/vendor/css/sadhna-chamber.css"},
        {"/index", "/index.html"},      // the path followed by ".html"
        {"/portal", "/index.html"},     // not a key: the splash page
        {"/vendor/js", "/index.html"},  // a folder without its own index
        {"/no/such/file.png", "/index.html"},
    };
    // Every request gets a response; a path matching no key, a folder included, is served the
    // splash page.
    for (const auto& c : cases) {
        const auto response = serve_asset(context(), c.request);
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->key, c.served) << c.request;
    }
}

TEST(Assets, MediaTypesFollowTheServedKey) {
    const struct {
        const char* request;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/app.js", "text/javascript"},
        {"/app.css", "text/css"},
        {"/vendor/audio/tanpura-432hz-loop.mp3", "audio/mpeg"},
        {"/vendor/img/vyrn-emblem-512.png", "image/png"},
        {"/portal", "text/html"},
    };
    // /portal falls back to the splash page, so its type is HTML.
    for (const auto& c : cases)
        EXPECT_EQ(serve_asset(context(), c.request)->media_type, c.type) << c.request;
}

TEST(Assets, BodiesAreDecompressedWithPlaceholdersFilled) {
    const auto page = serve_asset(context(), "/index.html");
    EXPECT_TRUE(page->body.starts_with("<!doctype html>") ||
                page->body.starts_with("<!DOCTYPE html>"));
    // The site placeholder is replaced by the test context's API address, and no placeholder
    // remains.
    EXPECT_NE(page->body.find("https://velmora.test/api.php"), std::string::npos);
    EXPECT_EQ(page->body.find("@OMVARA_SITE"), std::string::npos);

    const auto png = serve_asset(context(), "/vendor/img/vyrn-emblem-512.png");
    // Offsets 1 to 3 of the standard PNG signature hold the letters PNG, so this shows the image
    // body came out decompressed.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
}

TEST(Assets, OnlyHtmlCarriesThePolicyWithTheInjectedScriptHashes) {
    const auto page = serve_asset(context(), "/index.html");
    ASSERT_EQ(page->headers.size(), 1u);
    EXPECT_EQ(page->headers[0].first, "Content-Security-Policy");
    const std::string& csp = page->headers[0].second;
    EXPECT_EQ(csp, context().content_security_policy());
    for (auto hash : context().script_hashes) {
        // A hash token is the quoted sha256- prefix of 8 characters, a 44-character base64 digest
        // and the closing quote.
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.size() == 8 + 44 + 1) << hash;
        // The first hash must follow 'self' directly inside script-src.
        EXPECT_NE(csp.find("script-src 'self' " + std::string(context().script_hashes[0])),
                  std::string::npos);
        EXPECT_NE(csp.find(hash), std::string::npos);
    }
    EXPECT_TRUE(serve_asset(context(), "/app.js")->headers.empty());
}

TEST(Assets, PolicyNamesTheSiteAndNoRetiredChannel) {
    const std::string csp = context().content_security_policy();
    const std::string expected_start = "default-src 'self'; script-src 'self' ";
    EXPECT_TRUE(csp.starts_with(expected_start)) << csp;
    EXPECT_TRUE(
        csp.ends_with("; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
                      "https://velmora.test; font-src 'self' data:; media-src 'self' blob: "
                      "data:; connect-src 'self' https://velmora.test"))
        << csp;
}

}  // namespace
}  // namespace omvara
