// Any signature file, and any public-key file, for a real release: nothing crashes, and nothing
// verifies but the publisher's own signature with its signed lines unchanged. The key and the
// two signatures (prehashed and legacy) were made once with the minisign tool; its secret key
// was thrown away, so no other valid signature can exist. An input is the signature file, then
// optionally a line "%%" and a public-key file to check with instead of the publisher's.
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "broken_rule.hpp"
#include "input_parts.hpp"
#include "update/minisign.hpp"

namespace {

using namespace omvara;

constexpr std::string_view kArchive = "omvara 1.4.0 release archive stand-in\n";
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 4156EF6EABCB9F72\n"
    "RWRyn8urbu9WQYdDxLR39FBcleGg//ScGScGKR2W4RpIaw+m3Z2K25Iq\n";
constexpr std::array<std::string_view, 2> kSignatures = {
    "untrusted comment: signature from minisign secret key\n"
    "RURyn8urbu9WQZ0+5fYXG9a+8nKFMVeChg+xxxvPmukyYl9ZF7gfNoETijLJrbdDt5X66A09hHYFSSD027lNX+"
    "2ZOHhreu4ZMg8=\n"
    "trusted comment: timestamp:1736000000\tfile:omvara-1.4.0.tar.gz\thashed\n"
    "M3L5f2UiVsq2XsLX1bFBPA0sdjYvVn5W5b5xDHNPhrulLzNG6HB0GkhVsBuUV9GEgiGDBDKSPb+OQfZP+SEMBQ==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWRyn8urbu9WQfglW/9Ga1wJbSIdWw2MSsjRMSFfu9XzXAS5xJ27O44NVSBCz1QVk/"
    "ymy1hbPnovvAHQmtcl7hfDctoWmkKqTgc=\n"
    "trusted comment: omvara release 1.4.0\n"
    "jSOYjEhLxQxti2Oc72TEfLp9B21d1xjkvo07Vj/79bwtvTDkVhjPhQhPnN8WgI835zKSfZptuGLbOG6Tiro3CA==\n",
};

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The lines a signature's checks cover (all but the untrusted comment), a line ending taken as
// "\n" or "\r\n".
std::vector<std::string> signed_lines(std::string_view file) {
    std::vector<std::string> lines;
    while (!file.empty()) {
        std::string line = fuzzing::next_part(file);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
    }
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

// The release archive, written once where the verification reads it.
struct Archive {
    Archive() { std::ofstream(path, std::ios::binary) << kArchive; }
    ~Archive() { std::filesystem::remove(path); }
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("omvara-fuzz-archive-" + std::to_string(::getpid()));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const Archive archive;
    static const MinisignKey publisher = *parse_minisign_key(base64(kPublicKey));
    static const bool originals_hold = [] {
        for (auto signature : kSignatures)
            if (!minisign_verifies(archive.path, base64(signature), publisher)) return false;
        return true;
    }();
    if (!originals_hold) fuzzing::broken("the publisher's own signatures verify");

    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    (void)parse_minisign_key(rest);  // arbitrary bytes as the Base64 itself
    const std::string signature = fuzzing::next_part(rest, "\n%%\n");
    const auto key = rest.empty() ? std::optional(publisher) : parse_minisign_key(base64(rest));
    if (!key || !minisign_verifies(archive.path, base64(signature), *key)) return 0;
    if (key->public_key != publisher.public_key)
        fuzzing::broken("only the publisher's key verifies the publisher's signatures");
    const auto lines = signed_lines(signature);
    if (std::none_of(kSignatures.begin(), kSignatures.end(),
                     [&](auto original) { return signed_lines(original) == lines; }))
        fuzzing::broken("a signature verifies only with its signed lines unchanged");
    return 0;
}
