/*
 * Extracts a gzip tar release into a folder with libarchive, refusing bad input by throwing
 * std::runtime_error. unpack_release reads the archive one entry at a time. For each entry,
 * check_entry vets its name, link targets and type, a running total of declared sizes is held
 * under a cap, and the entry's paths are rebased under the destination. copy_data then streams the
 * entry's blocks to the disk writer. refuse turns errors from either side into one message, and
 * the reader and writer are freed by their unique_ptr owners on every path, a throw included.
 */
#include "update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace omvara {

namespace {

// What a release tree may hold in all: beyond this an archive is no release.
constexpr la_int64_t kMaxUnpackedBytes = la_int64_t{4} << 30;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

[[noreturn]] void refuse(const std::string& why) {
    throw std::runtime_error("release archive refused: " + why);
}

// Falls back to a fixed word when libarchive has no error text, since building a std::string from
// a null pointer is undefined.
[[noreturn]] void refuse(archive* a) {
    const char* error = archive_error_string(a);
    refuse(error ? error : "unreadable");
}

// A path that stays below the folder it is taken from: relative, no "..", not empty.
bool stays_inside(const char* text) {
    // A null or empty text counts as outside, so an entry with no name is refused.
    if (!text || !*text) return false;
    const std::filesystem::path path(text);
    if (path.is_absolute()) return false;
    // Iterating a path yields its components, so "a/../../b" is caught at its second element while
    // a name like "a..b" passes.
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

void check_entry(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (!stays_inside(name)) refuse(std::string("entry outside the folder: ") + (name ? name : ""));
    // A hard link's target is rebased under the destination below, so it must pass the same test
    // as a name.
    if (const char* target = archive_entry_hardlink(entry); target && !stays_inside(target))
        refuse(std::string("hard link outside the folder: ") + name);
    // Only regular files, folders and symlinks get through; every other type reaches default and
    // is refused.
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            return;
        case AE_IFLNK:
            if (!stays_inside(archive_entry_symlink(entry)))
                refuse(std::string("link pointing out: ") + name);
            return;
        default:
            refuse(std::string("not a file, folder or link: ") + name);
    }
}

void copy_data(archive* in, archive* out) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int status;
    // Each block is written at the offset the reader reports for it. The loop ends on the first
    // status other than ARCHIVE_OK, and only ARCHIVE_EOF means the entry's data was read to its
    // end.
    while ((status = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) refuse(out);
    if (status != ARCHIVE_EOF) refuse(in);
}

}  // namespace

void unpack_release(const std::filesystem::path& archive, const std::filesystem::path& into) {
    Reader in(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // The last argument is the read block size, 1 << 16 = 65536 bytes.
    if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
        refuse(in.get());
    Writer out(archive_write_disk_new(), archive_write_free);
    // The checks above decide; these flags are libarchive's second guard of the same rules.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // Sizes are summed from the headers as entries arrive, so an archive whose total passes the
    // cap is refused part-way; entries already written stay where they are.
    la_int64_t total = 0;
    archive_entry* entry;
    int status;
    while ((status = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        check_entry(entry);
        // Example: entries declaring 3 GiB and then 2 GiB bring the total to 5 GiB at the second
        // header, which passes 4 << 30 bytes, so the second entry is refused before anything of it
        // is written.
        if ((total += archive_entry_size(entry)) > kMaxUnpackedBytes) refuse("too large");
        // The rebase comes after check_entry, which judged the archive's relative name; the disk
        // writer receives the full path under `into`.
        archive_entry_set_pathname(entry, (into / archive_entry_pathname(entry)).c_str());
        if (const char* target = archive_entry_hardlink(entry))
            archive_entry_set_hardlink(entry, (into / target).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) refuse(out.get());
        // Entries that declare no size, such as folders and links, have no data to copy.
        if (archive_entry_size(entry) > 0) copy_data(in.get(), out.get());
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) refuse(out.get());
    }
    // As in copy_data, any status but EOF after the last header means reading stopped on an error.
    if (status != ARCHIVE_EOF) refuse(in.get());
    // Closing can still fail after every entry was written, and that failure refuses the archive
    // too.
    if (archive_write_close(out.get()) != ARCHIVE_OK) refuse(out.get());
}

}  // namespace omvara
