/*
 * Checks minisign signatures with libsodium. The Base64 signature file is decoded and split into
 * four lines, whose packet gives the algorithm, key id and signature and whose last line gives the
 * global signature. signature_origin uses only the signature file, to find the signing key among
 * several and prove its trusted comment; minisign_verifies then also hashes or reads the file and
 * needs both the file signature and the global signature to verify under one key.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace omvara {

namespace {

// The decoding buffer's size: a file decoding to more than this fails to decode.
constexpr std::size_t kMaxSignatureFile = 4096;  // two comments and two short lines
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool base64_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

std::optional<std::string> base64_decode(std::string_view text, std::size_t max_bytes) {
    // libsodium's decoder reads every byte above 0x7F as '/', so a file would verify with
    // characters no encoder writes; only the alphabet itself is read.
    if (!std::all_of(text.begin(), text.end(), base64_alphabet) || sodium_init() < 0)
        return std::nullopt;
    // sodium_base642bin fails when the decoded bytes would exceed the buffer, so max_bytes also
    // caps what is accepted. No ignore set is passed, so whitespace or line breaks inside the text
    // fail too.
    std::string out(max_bytes, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a minisign file, which ends each line with "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
    // A final "\n" adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three with
    // an empty middle one. A trailing "\r" is cut from each.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct SignatureFile {
    std::string algorithm;  // "ED" prehashed, "Ed" legacy
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 64> signature;
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature;
};

std::optional<SignatureFile> parse_signature_file(std::string_view base64_file) {
    const auto file = base64_decode(base64_file, kMaxSignatureFile);
    if (!file) return std::nullopt;
    const auto lines = lines_of(*file);
    // The four lines are the untrusted comment, whose text is not read here, the packet, the
    // trusted comment and the global signature.
    if (lines.size() != 4 || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
    // The packet is 2 algorithm bytes, an 8-byte key id and a 64-byte signature, 74 in all; a
    // longer one fails to decode and a shorter one fails the size test.
    const auto packet = base64_decode(lines[1], 74);
    const auto global = base64_decode(lines[3], 64);
    if (!packet || packet->size() != 74 || !global || global->size() != 64) return std::nullopt;
    SignatureFile parsed;
    parsed.algorithm = packet->substr(0, 2);
    if (parsed.algorithm != "ED" && parsed.algorithm != "Ed") return std::nullopt;
    std::memcpy(parsed.key_id.data(), packet->data() + 2, 8);
    std::memcpy(parsed.signature.data(), packet->data() + 10, 64);
    // The comment is copied out because lines views the decoded buffer, which goes out of scope
    // when this function returns.
    parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(parsed.global_signature.data(), global->data(), 64);
    return parsed;
}

bool ed25519_verifies(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                      const MinisignKey& key) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.public_key.data()) == 0;
}

// The global signature binds the trusted comment to the file's signature.
bool global_signature_verifies(const SignatureFile& signature, const MinisignKey& key) {
    // The signed message is the 64 raw signature bytes followed by the comment text, with no
    // separator.
    std::string message(reinterpret_cast<const char*>(signature.signature.data()), 64);
    message += signature.trusted_comment;
    return ed25519_verifies(signature.global_signature, message, key);
}

// The signed message: the file's BLAKE2b-512 hash, or for the legacy form the file itself.
std::optional<std::string> signed_message(const std::filesystem::path& file, bool prehashed) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    crypto_generichash_state state;
    // The state is set up for either form; only the prehashed one feeds it.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    // The last short read fails the stream but leaves gcount above zero, so its bytes are still
    // taken; the loop ends at the next read that gets nothing.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        if (prehashed)
            crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(chunk.data()), got);
        else
            content.append(chunk.data(), got);
    }
    // End of file alone is expected; bad() reports a read that failed.
    if (in.bad()) return std::nullopt;
    if (!prehashed) return content;
    std::string hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
    return hash;
}

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view base64_key_file) {
    // A public-key file is its comment line and one key line, so 1024 decoded bytes is ample.
    const auto file = base64_decode(base64_key_file, 1024);
    if (!file) return std::nullopt;
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
    const auto packet = base64_decode(lines[1], 42);
    // The key packet is 2 bytes "Ed", an 8-byte id and a 32-byte public key, 42 in all; key files
    // carry "Ed" even when their signatures are "ED".
    if (!packet || packet->size() != 42 || packet->substr(0, 2) != "Ed") return std::nullopt;
    MinisignKey key;
    std::memcpy(key.id.data(), packet->data() + 2, 8);
    std::memcpy(key.public_key.data(), packet->data() + 10, 32);
    return key;
}

SignatureOrigin signature_origin(std::string_view base64_signature_file,
                                 std::span<const MinisignKey> keys) {
    const auto signature = parse_signature_file(base64_signature_file);
    if (!signature) return {SignatureProblem::Unreadable, {}, {}};
    // The first key whose id matches is used; ids are compared as all 8 bytes.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignKey& candidate) {
        return candidate.id == signature->key_id;
    });
    if (key == keys.end()) return {SignatureProblem::UnknownKey, {}, {}};
    // A known key whose global signature fails is still returned, without the comment, so callers
    // can tell which key was named.
    if (!global_signature_verifies(*signature, *key))
        return {SignatureProblem::CommentNotSigned, *key, {}};
    return {SignatureProblem::None, *key, signature->trusted_comment};
}

bool minisign_verifies(const std::filesystem::path& file, std::string_view base64_signature_file,
                       const MinisignKey& key) {
    const auto signature = parse_signature_file(base64_signature_file);
    // A signature naming another key id fails before the file is opened.
    if (!signature || signature->key_id != key.id) return false;
    // "ED" selects the BLAKE2b hash; "Ed" reads the whole file into memory as the message.
    const auto message = signed_message(file, signature->algorithm == "ED");
    // The file signature is checked first and the global one only when it passes; both must hold.
    return message && ed25519_verifies(signature->signature, *message, key) &&
           global_signature_verifies(*signature, key);
}

}  // namespace omvara
