#pragma once
// Minisign signatures, checked with libsodium: the key id, the Ed25519 signature over the file
// (its BLAKE2b-512 hash for "ED", the bytes themselves for the legacy "Ed"), and the global
// signature over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace omvara {

struct MinisignKey {
    std::array<std::uint8_t, 8> id;
    std::array<std::uint8_t, 32> public_key;
};

// Reads the Base64 of a minisign public-key file (its comment line and its key line).
std::optional<MinisignKey> parse_minisign_key(std::string_view base64_key_file);

enum class SignatureProblem { None, Unreadable, UnknownKey, CommentNotSigned };

// Who signed, as a signature file tells before the file itself is at hand: the key among `keys`
// whose id it names, and its trusted comment once the global signature over it verifies.
struct SignatureOrigin {
    SignatureProblem problem = SignatureProblem::None;
    MinisignKey key{};
    std::string trusted_comment;  // empty unless the problem is None
};

SignatureOrigin signature_origin(std::string_view base64_signature_file,
                                 std::span<const MinisignKey> keys);

// Whether `file` is signed by `key`, as told by the Base64 of a minisign signature file.
bool minisign_verifies(const std::filesystem::path& file, std::string_view base64_signature_file,
                       const MinisignKey& key);

}  // namespace omvara
