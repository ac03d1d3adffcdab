#pragma once
// The proof key of a sign-in attempt (RFC 7636, S256) and its state value.
#include <span>
#include <string>
#include <string_view>

namespace omvara {

struct ProofKey {
    std::string verifier;   // 43 characters, sent only with the finishing address
    std::string challenge;  // Base64url(SHA-256(verifier)), sent with the start address
    std::string state;      // 43 characters, the loopback callback must carry it back
};

// URL-safe Base64 without padding (RFC 4648).
std::string base64url(std::span<const unsigned char> bytes);

// Base64url of SHA-256 of the verifier's ASCII bytes.
std::string s256_challenge(std::string_view verifier);

// Fresh values from fresh entropy each; throws CommandError when libsodium cannot start.
ProofKey make_proof_key();

}  // namespace omvara
