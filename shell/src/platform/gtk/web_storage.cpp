#include "platform/gtk/web_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/command_error.hpp"
#include "base/private_folder.hpp"

namespace omvara {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file) {
    throw CommandError(file.string() + ": " + os_error(errno));
}

// SQLite creates a missing database with the umask's mode and gives its journal the database's
// mode, so a database that already exists as 0600 keeps every file of it private.
void make_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(file);
    struct stat info {};
    const bool narrowed =
        ::fstat(fd, &info) == 0 &&
        (info.st_uid != ::geteuid() || (info.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!narrowed) fail(file);
}

// A journal that a killed run left while the database was still open to others keeps that mode.
void narrow_if_present(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0777) == 0600)
        return;
    if (::chmod(file.c_str(), 0600) != 0) fail(file);
}

}  // namespace

GObjectPtr<WebKitWebsiteDataManager> private_website_data(const std::filesystem::path& data,
                                                          const std::filesystem::path& cache) {
    make_private_folder(data);
    make_private_folder(cache);
    const auto cookies = data / "cookies.sqlite";
    make_private_file(cookies);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        narrow_if_present(cookies.string() + suffix);

    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    // Only cookies with an expiry are written there; a session's cookies end with the app.
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return manager;
}

}  // namespace omvara
