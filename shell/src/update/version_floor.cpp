/*
 * Reads and raises the on-disk record of the highest version run. highest_version_run reads at
 * most the first kMostBytes of the record and parses its first line. note_version_run reads the
 * record first and rewrites it through a temporary file only when the running version is higher or
 * no version is recorded. It logs failures instead of throwing.
 */
#include "update/version_floor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "base/command_error.hpp"
#include "base/durable_file.hpp"

namespace omvara {

namespace {

// The record is one short line; whatever is longer is no record.
constexpr size_t kMostBytes = 256;

[[noreturn]] void unreadable(const std::filesystem::path& file) {
    throw CommandError("the highest version run, " + file.string() +
                       ", cannot be read: " + os_error(errno));
}

}  // namespace

std::optional<Version> highest_version_run(const std::filesystem::path& data_dir) {
    const auto file = data_dir / kHighestVersionFile;
    // O_NONBLOCK and O_NOCTTY keep the open from blocking on a FIFO or taking a terminal if the
    // name points at one.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        unreadable(file);
    }
    // Reading stops at kMostBytes; a longer file is cut there and its first line is still parsed.
    std::string text(kMostBytes, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved across close so the message names the read's error.
            const int error = errno;
            ::close(fd);
            errno = error;
            unreadable(file);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    // Only text before the first newline is parsed, or the whole text when there is none; a line
    // that names no version gives nothing.
    return parse_version(text.substr(0, text.find('\n')));
}

void note_version_run(const std::filesystem::path& data_dir, const Version& running) {
    std::optional<Version> recorded;
    try {
        recorded = highest_version_run(data_dir);
    } catch (const CommandError& e) {
        // Written over, it would let an update take the member below a version they have run.
        std::cerr << "omvara: " << e.what() << "; it is left as it is" << std::endl;
        return;
    }
    // An equal or higher record is left untouched.
    if (recorded && *recorded >= running) return;
    const auto file = data_dir / kHighestVersionFile;
    // The temporary file is the record's name plus ".tmp", in the same folder.
    auto temporary = file;
    temporary += ".tmp";
    try {
        replace_file_durably(file, temporary, to_string(running) + "\n");
    } catch (const std::exception& e) {
        std::cerr << "omvara: could not record the version run in " << file.string() << ": "
                  << e.what() << std::endl;
    }
}

}  // namespace omvara
