#include "queue/queue_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/command_error.hpp"
#include "base/durable_file.hpp"
#include "queue/queue_reader.hpp"

namespace omvara {

namespace {

namespace fs = std::filesystem;

// The queue file's name with `what` and the time added: a name beside it that no save touches.
fs::path beside(const fs::path& path, const char* what) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%dT%H%M%SZ", &utc);
    auto aside = path;
    aside += std::string(".") + what + stamp;
    return aside;
}

// A new file beside the queue file, made at its first write, on stable storage once kept and
// removed when not kept.
class AsideFile final : public QueueSink {
  public:
    explicit AsideFile(fs::path stem) : stem_(std::move(stem)) {}
    ~AsideFile() override {
        if (file_) std::fclose(file_);
        if (file_ && !kept_) ::unlink(path_.c_str());
    }
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    bool write(std::string_view bytes) override {
        if (!file_ && !open()) return false;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return true;
        return failed();
    }
    // True when nothing was written, or all of it is on disk.
    bool keep() {
        if (!file_ || !error_.empty()) return error_.empty();
        if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return failed();
        try {
            flush_folder(path_.parent_path());
        } catch (const CommandError& e) {
            error_ = e.what();
            return false;
        }
        return kept_ = true;
    }
    bool used() const { return file_ != nullptr; }
    const fs::path& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    bool open() {
        if (!error_.empty()) return false;
        std::string pattern = stem_.string() + "-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600
        if (fd < 0) return failed();
        path_ = pattern;
        file_ = ::fdopen(fd, "wb");
        if (file_) return true;
        const int error = errno;
        ::close(fd);
        ::unlink(path_.c_str());
        errno = error;
        return failed();
    }
    bool failed() {
        if (error_.empty()) error_ = os_error(errno);
        return false;
    }

    fs::path stem_;
    fs::path path_;
    std::FILE* file_ = nullptr;
    bool kept_ = false;
    std::string error_;
};

// Moves what sits at `path` to a name beside it that nothing else has.
std::optional<fs::path> move_aside(const fs::path& path, std::string& error) {
    const fs::path stem = beside(path, "unreadable");
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = stem;
        if (attempt) aside += "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            try {
                flush_folder(path.parent_path());
            } catch (const CommandError&) {
                // Moved all the same: at worst a power cut brings the name back, and the next
                // start moves it aside again.
            }
            return aside;
        }
        if (errno != EEXIST) break;
    }
    error = os_error(errno);
    return std::nullopt;
}

std::string set_aside_news(const fs::path& aside) {
    return "Omvara's file of sittings kept offline could not be read. It is set aside, safe, in " +
           aside.string() + ".";
}

// Not a file (a folder, a pipe, a device): nothing to read, and it must not block the start.
QueueLoad move_aside_what_is_no_file(const fs::path& path) {
    QueueLoad load;
    std::string error;
    if (const auto aside = move_aside(path, error)) {
        load.news.push_back(set_aside_news(*aside));
    } else {
        load.whole = false;
        load.trouble = "it is not a file and could not be moved aside: " + error;
    }
    return load;
}

QueueLoad read_regular_file(int fd, const fs::path& path, std::size_t capacity) {
    AsideFile excess(beside(path, "excess"));
    AsideFile unreadable(beside(path, "unreadable"));
    QueueRead read = read_queue(fd, capacity, excess, unreadable);
    QueueLoad load;
    load.records = std::move(read.kept);
    if (read.read_error) {
        load.whole = false;
        load.trouble = "it could not be read to its end: " + os_error(read.read_error);
        return load;
    }
    // Both are kept, whatever the first one's outcome: each is removed unless kept.
    const bool excess_kept = excess.keep();
    const bool unreadable_kept = unreadable.keep();
    if (read.sink_failed || !excess_kept || !unreadable_kept) {
        load.whole = false;
        load.trouble = "what it holds beyond what Omvara keeps could not be set aside: " +
                       (excess.error().empty() ? unreadable.error() : excess.error());
        return load;
    }
    load.rewrite = !read.clean || read.set_aside > 0;
    if (unreadable.used()) {
        const std::size_t readable = load.records.size() + read.set_aside;
        load.news.push_back(readable == 0 ? set_aside_news(unreadable.path())
                                          : "Part of Omvara's file of sittings kept offline "
                                            "could not be read. It is set aside, safe, in " +
                                                unreadable.path().string() + "; the " +
                                                std::to_string(readable) +
                                                " sittings that could be read are kept.");
    }
    if (excess.used())
        load.news.push_back(std::to_string(read.set_aside) +
                            " sittings kept offline were more than Omvara holds at once. They "
                            "are set aside, safe, in " +
                            excess.path().string() + ".");
    return load;
}

}  // namespace

QueueLoad load_queue_file(const fs::path& path, std::size_t capacity) {
    // Without blocking: a pipe put there would otherwise hold the start for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return {};
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            return move_aside_what_is_no_file(path);
        QueueLoad load;
        load.whole = false;
        load.trouble = "it cannot be opened: " + os_error(error);
        return load;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    QueueLoad load = regular ? read_regular_file(fd, path, capacity) : QueueLoad{};
    ::close(fd);
    return regular ? load : move_aside_what_is_no_file(path);
}

}  // namespace omvara
