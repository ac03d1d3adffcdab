// Preloaded into a process under test: records the calls that decide whether a save survives a
// power loss (open, write, fsync, fdatasync, rename; the queue's save calls no other forms) as
// lines in the file named by FS_CALL_RECORDER_LOG, and otherwise lets every call through unchanged,
// except that with FS_CALL_RECORDER_FAIL_FOLDER_FSYNC set, flushing a folder fails as a disk would.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);

int log_fd() {
    static int fd = [] {
        const char* path = std::getenv("FS_CALL_RECORDER_LOG");
        if (!path) return -1;
        return real<OpenFn>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

void record(const char* format, ...) {
    const int fd = log_fd();
    if (fd < 0) return;
    char line[4200];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0) real<WriteFn>("write")(fd, line, static_cast<size_t>(length));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0;
    va_end(args);
    const int fd = real<OpenFn>("open")(path, flags, mode);
    if (fd >= 0) record("open %d %s\n", fd, path);
    return fd;
}

ssize_t write(int fd, const void* bytes, size_t size) {
    const ssize_t written = real<WriteFn>("write")(fd, bytes, size);
    if (fd != log_fd() && written > 0) record("write %d\n", fd);
    return written;
}

int fsync(int fd) {
    record("fsync %d\n", fd);
    struct stat file {};
    if (std::getenv("FS_CALL_RECORDER_FAIL_FOLDER_FSYNC") && fstat(fd, &file) == 0 &&
        S_ISDIR(file.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    record("fsync %d\n", fd);
    return real<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
    const int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    if (result == 0) record("rename %s %s\n", from, to);
    return result;
}

}  // extern "C"
