// Signatures made by the real minisign tool, checked by the updater's own verification.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "release_files.hpp"

namespace omvara::testing {
namespace {

// Each test gets its own scratch folder holding a 300000-byte archive and a publisher key pair;
// the destructor removes the folder with everything signed in it.
class Minisign : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string bytes;
        // A fixed formula, so every run signs the same varied bytes.
        for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
        write_text(archive, bytes);  // beyond one read chunk
    }
    ~Minisign() override { std::filesystem::remove_all(folder); }

    // A key that fails to parse fails the test through EXPECT_TRUE and makes this return false
    // instead of dereferencing an empty optional.
    bool verifies(const std::string& signature, const SigningKey& by) const {
        const auto key = parse_minisign_key(by.key_b64);
        EXPECT_TRUE(key);
        return key && minisign_verifies(archive, signature, *key);
    }

    // The signature file of `signature` with one line replaced.
    static std::string with_line(const std::string& signature, size_t index,
                                 const std::string& line) {
        std::vector<std::string> lines;
        // Decoded Base64 is never longer than its text, so a buffer of the encoded size suffices;
        // it is cut to the decoded length after.
        std::string file(signature.size(), '\0');
        size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                          signature.data(), signature.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        file.resize(length);
        std::string out;
        size_t start = 0, number = 0;
        for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
            out += (number++ == index ? line : file.substr(start, end - start)) + "\n";
        return base64(out);
    }

    std::filesystem::path folder = scratch_folder();
    std::filesystem::path archive = folder / "omvara-1.4.0.tar.gz";
    SigningKey publisher{folder, "publisher"};
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfThePublisherHold) {
    EXPECT_TRUE(verifies(publisher.sign(archive), publisher));
    EXPECT_TRUE(verifies(publisher.sign(archive, /*legacy=*/true), publisher));
}

TEST_F(Minisign, AnyMismatchFails) {
    const SigningKey stranger{folder, "stranger"};
    const std::string good = publisher.sign(archive);
    EXPECT_FALSE(verifies(stranger.sign(archive), publisher)) << "another key";
    EXPECT_FALSE(verifies(good, stranger)) << "checked with another key";
    // The global signature covers the trusted comment, so changing that line alone must fail.
    EXPECT_FALSE(verifies(with_line(good, 2, "trusted comment: omvara release 9.9.9"), publisher))
        << "trusted comment changed";
    // 64 bytes, the length of an Ed25519 signature, so only the content is wrong.
    EXPECT_FALSE(verifies(with_line(good, 3, base64(std::string(64, 'x'))), publisher))
        << "global signature replaced";
    // A two-byte tag and 72 more bytes keep the length of a signature line: tag, 8-byte key id and
    // 64-byte signature.
    EXPECT_FALSE(verifies(with_line(good, 1, base64("ED" + std::string(72, 'x'))), publisher))
        << "signature line replaced";
    // Empty text, text that is not Base64, the Base64 of a one-line file, and a public key given
    // where a signature belongs.
    for (const auto& garbage :
         {std::string(), std::string("not base64!"), base64("untrusted"), publisher.key_b64})
        EXPECT_FALSE(verifies(garbage, publisher)) << garbage;
}

TEST_F(Minisign, OnlyBase64CharactersAreRead) {
    // libsodium's decoder reads a byte above 0x7F as '/'. An untrusted comment of "???" puts a
    // '/' in the Base64 of any file ("???" is "Pz8/").
    const auto high = [](std::string text) {
        // Asserts a '/' is present so that the replacement changes something.
        EXPECT_NE(text.find('/'), std::string::npos);
        std::replace(text.begin(), text.end(), '/', '\xF1');
        return text;
    };
    // "untrusted comment: " is 19 bytes, so the nine marks fill offsets 19 to 27 and two whole
    // groups, at 21 and 24, fall on Base64's three-byte boundaries.
    const std::string comment = "untrusted comment: ?????????";
    const std::string signature = with_line(publisher.sign(archive), 0, comment);
    ASSERT_TRUE(verifies(signature, publisher)) << "the untrusted comment is not checked";
    EXPECT_FALSE(verifies(high(signature), publisher));
    const std::string key_file = read_text(publisher.public_file);
    // The same comment line in place of the public key file's first line, so a '/' shows in the
    // key's Base64 too.
    const std::string key = base64(comment + key_file.substr(key_file.find('\n')));
    ASSERT_TRUE(parse_minisign_key(key));
    EXPECT_FALSE(parse_minisign_key(high(key)));
}

TEST_F(Minisign, ATamperedArchiveFailsInBothForms) {
    const std::string prehashed = publisher.sign(archive);
    const std::string legacy = publisher.sign(archive, /*legacy=*/true);
    std::string bytes = read_text(archive);
    // One bit flipped at offset 123456, inside the 300000 bytes.
    bytes[123456] ^= 1;
    write_text(archive, bytes);
    EXPECT_FALSE(verifies(prehashed, publisher));
    EXPECT_FALSE(verifies(legacy, publisher));
    std::filesystem::remove(archive);
    // A missing archive gives false rather than an exception.
    EXPECT_FALSE(verifies(prehashed, publisher)) << "no file";
}

TEST_F(Minisign, PublicKeys) {
    ASSERT_EQ(context().updater.public_keys.size(), 2u) << "the current key and the next";
    for (const auto& compiled_in : context().updater.public_keys)
        EXPECT_TRUE(parse_minisign_key(compiled_in)) << "the compiled-in key";
    // The key file's second line alone; its Base64 is refused, while the Base64 of the whole file
    // with its comment line parses, as built above.
    const std::string key_line =
        read_text(publisher.public_file).substr(read_text(publisher.public_file).find('\n') + 1);
    // Empty text, a short prefix, the bare key line, the secret key file and a signature must all
    // be refused as keys.
    for (const auto& bad : {std::string(), std::string("RWQ"), base64(key_line),
                            base64(read_text(publisher.secret)), publisher.sign(archive)})
        EXPECT_FALSE(parse_minisign_key(bad)) << bad;
}

}  // namespace
}  // namespace omvara::testing
