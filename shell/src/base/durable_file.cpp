/*
 * Replaces a file so that a crash leaves either the old or the new content. It writes a temporary
 * file, flushes it, renames it over the target, then flushes the folder. Fd closes its descriptor
 * on every exit path and turns a negative one into a CommandError. fail and write_all report errno
 * through CommandError too.
 */
#include "base/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/command_error.hpp"
#include "base/private_folder.hpp"

namespace omvara {

namespace {

[[noreturn]] void fail() {
    throw CommandError(os_error(errno));
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {
        if (fd_ < 0) fail();
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // fd_ is set to -1 before ::close, so the destructor never closes the descriptor a second
    // time, even when this close fails and throws.
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail();
    }

  private:
    int fd_;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop drops what was written and retries after
        // EINTR.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

void replace_file_durably(const std::filesystem::path& target,
                          const std::filesystem::path& temporary, std::string_view bytes,
                          FileAccess access) {
    // The mode is applied again by fchmod below, so the umask cannot narrow or widen it.
    const mode_t mode = access == FileAccess::Private ? 0600 : 0644;
    if (access == FileAccess::Private) {
        make_private_folder(target.parent_path());
    } else {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) throw CommandError(error.message());
    }

    // O_TRUNC empties any leftover temporary, so no stale bytes survive past the new content.
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    try {
        // A temporary file left by an older version may carry other permissions.
        if (::fchmod(file.get(), mode) != 0) fail();
        write_all(file.get(), bytes);
        if (::fsync(file.get()) != 0) fail();
        // Closed before the rename, so a failing close is caught while the target is still
        // untouched.
        file.close();
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail();
    } catch (const CommandError&) {
        // Nothing was replaced, so no part of this save may stay behind.
        ::unlink(temporary.c_str());
        throw;
    }

    // The rename itself only lasts once the folder's entry is on disk.
    try {
        flush_folder(target.parent_path());
    } catch (const CommandError& e) {
        throw FolderNotFlushed(e.what());
    }
}

void flush_folder(const std::filesystem::path& folder) {
    Fd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::fsync(handle.get()) != 0) fail();
}

}  // namespace omvara
