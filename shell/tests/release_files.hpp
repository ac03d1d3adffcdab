#pragma once
// Real release files for the updater's tests: minisign keys and signatures made by the minisign
// tool, gzip tar archives written by libarchive with exactly the entries a test needs.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core_fixture.hpp"

namespace omvara::testing {

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline void run_tool(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A minisign key pair without a password, in `folder`; `key_b64` is what the app compiles in.
struct SigningKey {
    std::filesystem::path secret, public_file;
    std::string key_b64;

    SigningKey(const std::filesystem::path& folder, const std::string& name)
        : secret(folder / (name + ".key")), public_file(folder / (name + ".pub")) {
        run_tool("minisign -G -W -p '" + public_file.string() + "' -s '" + secret.string() + "'");
        key_b64 = base64(read_text(public_file));
    }

    // The Base64 of the signature file of `file`, as a manifest carries it.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "omvara release") const {
        const auto signature = file.string() + ".minisig";
        run_tool(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + secret.string() +
                 "' -m '" + file.string() + "' -x '" + signature + "' -t '" + trusted_comment +
                 "'");
        return base64(read_text(signature));
    }
};

struct ArchiveEntry {
    std::string path;
    mode_t type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, ...
    std::string content;     // of a file; the target of a link
    bool hard_link = false;
    mode_t permissions = 0644;
};

inline ArchiveEntry file(std::string path, std::string content, mode_t permissions = 0644) {
    return {std::move(path), AE_IFREG, std::move(content), false, permissions};
}
inline ArchiveEntry folder(std::string path) {
    return {std::move(path), AE_IFDIR, "", false, 0755};
}
inline ArchiveEntry symlink(std::string path, std::string target) {
    return {std::move(path), AE_IFLNK, std::move(target), false, 0777};
}
inline ArchiveEntry hard_link(std::string path, std::string target) {
    return {std::move(path), AE_IFREG, std::move(target), true, 0644};
}
inline ArchiveEntry special(std::string path, mode_t type) {
    return {std::move(path), type, "", false, 0644};
}

// A gzip tar archive at `path` holding `entries` as given, names unchecked.
inline void write_archive(const std::filesystem::path& path,
                          const std::vector<ArchiveEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.permissions);
        const bool data = e.type == AE_IFREG && !e.hard_link;
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
        if (e.hard_link) archive_entry_set_hardlink(entry, e.content.c_str());
        if (data) archive_entry_set_size(entry, e.content.size());
        archive_write_header(out, entry);
        if (data) archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

// The entries of a release of this app, version `version`, top folder `top`.
inline std::vector<ArchiveEntry> release_entries(const std::string& top,
                                                 const std::string& version) {
    return {
        folder(top),
        folder(top + "/bin"),
        file(top + "/bin/omvara", "#!/bin/sh\necho " + version + "\n", 0755),
        file(top + "/.omvara-release", version + "\n"),
        file(top + "/share/applications/org.velmora.omvara.desktop", "[Desktop Entry]\n"),
    };
}

// Every file below `folder` with its content, to see that nothing changed.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto name = std::filesystem::relative(entry.path(), folder).string();
        tree[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry).string()
                     : entry.is_regular_file() ? read_text(entry.path())
                                               : "/";
    }
    return tree;
}

}  // namespace omvara::testing
