// What an offered release must say of itself before it is downloaded: its signed name against
// the manifest and this platform, the version floor, the trusted keys and the size bound. Real
// minisign signatures, made by the minisign tool.
#include "update/release_rules.hpp"

#include <iostream>
#include <sstream>

#include "base/command_error.hpp"
#include "release_files.hpp"
#include "update/version_floor.hpp"

namespace omvara::testing {
namespace {

// The platform keys this system accepts; a signature naming either one is taken, while one naming
// linux-aarch64 is refused.
const std::vector<std::string> kKeys = {"linux-x86_64-tar", "linux-x86_64"};

// A test's version literal is parsed and its value taken directly, so a text that does not parse
// stops the test rather than yielding a version.
Version v(const char* text) {
    return parse_version(text).value();
}

// Each test gets its own scratch folder with one archive and three signing keys; the tests trust
// only current and next, so stranger stands for any key outside the trusted list.
class ReleaseRules : public ::testing::Test {
  protected:
    // The archive's bytes are arbitrary: only the signature over them matters, and every case
    // signs these same bytes.
    ReleaseRules() { write_text(archive, "the archive's bytes"); }
    // Removing the folder takes the archive, its signature files and the keys with it.
    ~ReleaseRules() override { std::filesystem::remove_all(folder); }

    // Turns a signer's base64 public key into the parsed form judge_offer takes; value() makes a
    // key that does not parse fail the test.
    MinisignKey key_of(const SigningKey& signer) const {
        return parse_minisign_key(signer.key_b64).value();
    }

    // Declared before archive and the keys because members are initialised in declaration order,
    // and those all use folder.
    std::filesystem::path folder = scratch_folder();
    std::filesystem::path archive = folder / "release.tar.gz";
    SigningKey current{folder, "current"};
    SigningKey next{folder, "next"};
    SigningKey stranger{folder, "stranger"};
};

// Each case is judged against current and next as trusted keys; both verdict and reason text are
// compared, so changing a message fails the matching case.
TEST_F(ReleaseRules, TheSignedNameTheFloorTheKeysAndTheSizeDecide) {
    const std::vector<MinisignKey> trusted = {key_of(current), key_of(next)};
    // offered is the version the release announces, comment the trusted comment signed with the
    // archive, size an optional declared byte count, floor the highest version already run.
    struct Case {
        const char* name;
        const char* offered;
        const SigningKey* signer;
        std::string comment;
        std::optional<std::uint64_t> size;
        const char* floor;
        OfferVerdict verdict;
        std::string reason;
    };
    // Worked cases: 1.2.0 signed as 1.2.0 over floor 1.1.0 is taken; signed as 1.0.0, below what
    // is offered, it is UpToDate; signed as 1.3.0, above what is offered, it is refused; build
    // metadata must match too; a declared size equal to kMaxReleaseBytes is taken, one byte more
    // is refused.
    const Case cases[] = {
        {"newer, named rightly",
         "1.2.0",
         &current,
         "omvara 1.2.0 linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::Take,
         ""},
        {"under the longer platform key",
         "1.2.0",
         &current,
         "omvara 1.2.0 linux-x86_64-tar",
         {},
         "1.1.0",
         OfferVerdict::Take,
         ""},
        {"signed with the next key",
         "1.2.0",
         &next,
         "omvara 1.2.0 linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::Take,
         ""},
        {"the declared size at the bound", "1.2.0", &current, "omvara 1.2.0 linux-x86_64",
         kMaxReleaseBytes, "1.1.0", OfferVerdict::Take, ""},
        {"equal to the running version",
         "1.1.0",
         &current,
         "omvara 1.1.0 linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::UpToDate,
         "offered 1.1.0, not above 1.1.0"},
        {"below the highest version run",
         "1.2.0",
         &current,
         "omvara 1.2.0 linux-x86_64",
         {},
         "1.3.0",
         OfferVerdict::UpToDate,
         "offered 1.2.0, not above 1.3.0"},
        {"an old release offered as new",
         "1.2.0",
         &current,
         "omvara 1.0.0 linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::UpToDate,
         "offered as 1.2.0 but signed as 1.0.0"},
        {"signed as another newer version",
         "1.2.0",
         &current,
         "omvara 1.3.0 linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::Refuse,
         "it is signed as version 1.3.0, not 1.2.0"},
        {"build metadata differs",
         "1.2.0+a",
         &current,
         "omvara 1.2.0+b linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::Refuse,
         "it is signed as version 1.2.0+b, not 1.2.0+a"},
        {"another platform",
         "1.2.0",
         &current,
         "omvara 1.2.0 linux-aarch64",
         {},
         "1.1.0",
         OfferVerdict::Refuse,
         "it is signed for another system (linux-aarch64)"},
        {"no name in the comment",
         "1.2.0",
         &current,
         "omvara release",
         {},
         "1.1.0",
         OfferVerdict::Refuse,
         "its signature does not name its version and system"},
        {"an unknown key",
         "1.2.0",
         &stranger,
         "omvara 1.2.0 linux-x86_64",
         {},
         "1.1.0",
         OfferVerdict::Refuse,
         "it is not signed with a release key this app trusts"},
        {"a declared size over the bound", "1.2.0", &current, "omvara 1.2.0 linux-x86_64",
         kMaxReleaseBytes + 1, "1.1.0", OfferVerdict::Refuse, "it is larger than any release"},
    };
    // Each case signs the archive anew with its own comment, so the signature in the release is
    // the one just made for that case.
    for (const auto& c : cases) {
        const Release release{v(c.offered), "https://s/r.tar.gz",
                              c.signer->sign(archive, false, c.comment), c.size};
        // The case's floor is the highest version run; an offer equal to it is UpToDate, not
        // taken.
        const OfferDecision decision = judge_offer(release, trusted, kKeys, v(c.floor));
        EXPECT_EQ(decision.verdict, c.verdict) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
}

// Two signatures fail before any name is read: one whose bytes no longer verify, and one that is
// not base64 at all.
TEST_F(ReleaseRules, AForgedOrUnreadableSignatureIsRefused) {
    const std::vector<MinisignKey> trusted = {key_of(current)};
    // sign writes archive.minisig beside the archive, which is read back next.
    current.sign(archive, false, "omvara 1.2.0 linux-x86_64");
    // The trusted comment changed after signing: the global signature no longer holds.
    const std::string comment = "omvara 1.2.0 linux-x86_64";
    std::string text = read_text(archive.string() + ".minisig");
    // Only the comment is swapped and the signature lines are kept, so the key still matches. The
    // offered 1.9.0 agrees with the forged comment, so the refusal can only come from
    // verification.
    text.replace(text.find(comment), comment.size(), "omvara 1.9.0 linux-x86_64");
    const Release forged{v("1.9.0"), "https://s/r", base64(text), {}};
    EXPECT_EQ(judge_offer(forged, trusted, kKeys, v("1.1.0")).reason,
              "its signature does not verify");
    // The space and the exclamation mark lie outside the base64 alphabet, so decoding fails before
    // any key is tried.
    const Release unreadable{v("1.2.0"), "https://s/r", "not base64!", {}};
    EXPECT_EQ(judge_offer(unreadable, trusted, kKeys, v("1.1.0")).reason,
              "its signature could not be read");
}

// The comment is exactly the prefix, the version and the platform key, separated by single spaces;
// trusted_comment_for builds it and parse_trusted_comment reads it back.
TEST(TrustedComment, ReadsOnlyTheReleaseToolsForm) {
    EXPECT_EQ(trusted_comment_for(v("1.2.0-rc.1"), "linux-x86_64"),
              "omvara 1.2.0-rc.1 linux-x86_64");
    const auto name = parse_trusted_comment("omvara 1.2.0-rc.1 linux-x86_64");
    ASSERT_TRUE(name);
    EXPECT_EQ(to_string(name->version), "1.2.0-rc.1");
    EXPECT_EQ(name->platform_key, "linux-x86_64");
    // Each rejected text breaks one rule: a missing field, a trailing or doubled space, a
    // capitalised prefix or platform, a "v" before the version, a two-part version, an extra
    // field, or a longer first word.
    for (const char* bad : {"", "omvara", "omvara 1.2.0", "omvara 1.2.0 ", "Omvara 1.2.0 linux",
                            "omvara v1.2.0 linux", "omvara 1.2 linux", "omvara 1.2.0 linux x86",
                            "omvara 1.2.0 Linux", "xomvara 1.2.0 linux", "omvara  1.2.0 linux"})
        EXPECT_FALSE(parse_trusted_comment(bad)) << bad;
}

// With no declared size the download is capped at kMaxReleaseBytes; with one, such as 1234, the
// declared size is the bound even though it is smaller.
TEST(DownloadBound, TheDeclaredSizeElseTheFixedCap) {
    Release release{v("1.2.0"), "https://s/r", "", {}};
    EXPECT_EQ(download_bound(release), kMaxReleaseBytes);
    release.size = 1234;
    EXPECT_EQ(download_bound(release), 1234u);
}

// The record holds one version and a newline. A lower version never replaces it, but content that
// does not parse counts as no record, and the next note overwrites it even with a lower 1.0.0.
TEST(VersionFloor, TheHighestVersionRunIsKeptDurably) {
    const auto folder = scratch_folder();
    EXPECT_FALSE(highest_version_run(folder));
    note_version_run(folder, v("1.2.0"));
    note_version_run(folder, v("1.1.0"));  // an older release run by hand lowers nothing
    EXPECT_EQ(to_string(*highest_version_run(folder)), "1.2.0");
    // 1.10.0 replaces 1.2.0, so versions compare part by part as numbers, not as text.
    note_version_run(folder, v("1.10.0"));
    EXPECT_EQ(read_text(folder / kHighestVersionFile), "1.10.0\n");
    write_text(folder / kHighestVersionFile, "garbage");
    EXPECT_FALSE(highest_version_run(folder));
    note_version_run(folder, v("1.0.0"));
    EXPECT_EQ(read_text(folder / kHighestVersionFile), "1.0.0\n");
    std::filesystem::remove_all(folder);
}

// As root a file of mode 000 can still be read; a folder in the file's place cannot, for anyone.
TEST(VersionFloor, ARecordThatCannotBeReadIsLeftAsItIs) {
    const auto folder = scratch_folder();
    const auto record = folder / kHighestVersionFile;
    // A directory where the record file belongs: reading it fails with EISDIR for every user, root
    // included.
    std::filesystem::create_directory(record);
    EXPECT_THROW(highest_version_run(folder), CommandError);
    std::ostringstream log;
    // Sends std::cerr into log so the message note_version_run prints can be compared; the saved
    // buffer is put back right after, before anything else writes there.
    auto* const saved = std::cerr.rdbuf(log.rdbuf());
    note_version_run(folder, v("1.0.0"));
    std::cerr.rdbuf(saved);
    EXPECT_EQ(log.str(), "omvara: the highest version run, " + record.string() +
                             ", cannot be read: " + os_error(EISDIR) + "; it is left as it is\n");
    // note_version_run leaves the unreadable record in place rather than replacing it.
    EXPECT_TRUE(std::filesystem::is_directory(record));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "nothing was written beside it";
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace omvara::testing
