#include "sign_in/pkce.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/command_error.hpp"

namespace omvara {

namespace {

using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

Digest sha256(std::span<const unsigned char> bytes) {
    Digest digest;
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

void append_le(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Random bytes from the operating system, four keyed hashes under fresh random keys, and the
// wall clock in nanoseconds: any one of them unknown to an attacker keeps the result unknown.
std::vector<unsigned char> gather_entropy() {
    std::vector<unsigned char> entropy(32);
    randombytes_buf(entropy.data(), entropy.size());
    for (std::uint64_t i = 0; i < 4; ++i) {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> key;
        crypto_shorthash_keygen(key.data());
        std::vector<unsigned char> input;
        append_le(input, i);
        std::array<unsigned char, crypto_shorthash_BYTES> hash;
        crypto_shorthash(hash.data(), input.data(), input.size(), key.data());
        entropy.insert(entropy.end(), hash.begin(), hash.end());
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() >= 0) {
        // A 16-byte little-endian field; 64 bits of nanoseconds last until the year 2554.
        append_le(entropy,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
        append_le(entropy, 0);
    }
    return entropy;
}

std::string random_text() {
    return base64url(sha256(gather_entropy()));
}

}  // namespace

std::string base64url(std::span<const unsigned char> bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string s256_challenge(std::string_view verifier) {
    return base64url(sha256(
        std::span(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size())));
}

ProofKey make_proof_key() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw CommandError("no source of random bytes");
    ProofKey key;
    key.verifier = random_text();
    key.challenge = s256_challenge(key.verifier);
    key.state = random_text();
    return key;
}

}  // namespace omvara
