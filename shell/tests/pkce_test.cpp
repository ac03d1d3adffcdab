/*
 * Checks the PKCE helpers. base64url must encode with no padding and the URL-safe alphabet.
 * s256_challenge must reproduce the published example pair. make_proof_key must give a verifier,
 * challenge and state that are each 43 URL-safe characters, never repeat across fifty keys, and
 * have a challenge derived from the verifier.
 */
#include "sign_in/pkce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace omvara::testing {
namespace {

// True only for the base64url alphabet; an empty string passes, since all_of over nothing holds.
bool url_safe(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// RFC 7636, appendix B.
TEST(Pkce, MatchesTheRfcExample) {
    const std::vector<unsigned char> octets = {
        116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
        22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    EXPECT_EQ(base64url(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Each case ends partway through a three-byte group, so any '=' would show. For example, 0xfb
// splits into the 6-bit values 62 and 48 (the last two bits padded with zeros), which this
// alphabet writes as '-' and 'w'.
TEST(Pkce, Base64urlHasNoPaddingAndTheUrlSafeAlphabet) {
    const struct {
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{0xfb}, "-w"},
        {{0xff, 0xff}, "__8"},
        {{0xfb, 0xff, 0xbf}, "-_-_"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64url(c.bytes), c.text);
}

TEST(Pkce, FreshKeysAreWellFormedAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const ProofKey key = make_proof_key();
        for (const auto* text : {&key.verifier, &key.challenge, &key.state}) {
            // 43 characters is the unpadded base64url length of 32 bytes: 256 bits / 6, rounded
            // up.
            EXPECT_EQ(text->size(), 43u);
            EXPECT_TRUE(url_safe(*text)) << *text;
            // One set spans all three fields of all fifty keys, so a state equal to some verifier
            // also fails.
            EXPECT_TRUE(seen.insert(*text).second) << "repeated " << *text;
        }
        EXPECT_EQ(key.challenge, s256_challenge(key.verifier));
    }
}

}  // namespace
}  // namespace omvara::testing
