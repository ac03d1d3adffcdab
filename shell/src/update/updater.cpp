/*
 * Builds the updater from its settings and carries out a check or an install. make_updater parses
 * the keys and the running version and gives nothing on any bad input. check_for_update fetches
 * the manifest and hands it on with the higher of the floor and the running version.
 * download_and_install checks free space, downloads into a PartialDownload beside the installed
 * folder, and maps how the download ended to an UpdateFailed. It then verifies the minisign
 * signature and only after that installs. PartialDownload owns the temporary file and its hold, so
 * the file is unlinked however the call ends.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "update/leftovers.hpp"
#include "update/release_rules.hpp"

namespace omvara {

namespace {

namespace fs = std::filesystem;

// A file beside the installed folder, on its file system, removed with its holder and held in
// use meanwhile, so that another run's sweep of leftovers spares it.
class PartialDownload {
  public:
    explicit PartialDownload(const fs::path& root) {
        // For root "/opt/omvara" the template is "/opt/.omvara-download-XXXXXX"; mkostemp replaces
        // the six X's in the buffer, so `pattern` holds the real name afterwards.
        std::string pattern =
            root.parent_path() / ("." + root.filename().string() + "-download-XXXXXX");
        // mkostemp creates and opens a new file under a fresh name; O_CLOEXEC keeps the descriptor
        // out of child processes.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            throw UpdateFailed("its folder cannot be written", failure("creating", pattern));
        path_ = pattern;
        file_ = ::fdopen(fd, "wb");
        // The destructor does not run for a constructor that throws, so the descriptor and the new
        // file are undone here by hand.
        if (!file_) {
            ::close(fd);
            ::unlink(path_.c_str());
            throw UpdateFailed("its folder cannot be written", failure("opening", path_));
        }
        // The hold is taken last, once the file exists under its final name.
        held_.emplace(path_);
    }
    // The hold, a member, ends only after the file is gone.
    ~PartialDownload() {
        // After finish() file_ is null, so the stream is not closed a second time.
        if (file_) std::fclose(file_);
        ::unlink(path_.c_str());
    }
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    std::FILE* file() const { return file_; }
    const fs::path& path() const { return path_; }
    // Flushes and closes the file; false when its bytes did not all reach it.
    bool finish() {
        // fclose flushes buffered bytes, so a full disk may show only here; file_ is cleared
        // either way because the stream cannot be used after fclose.
        const bool written = std::fclose(file_) == 0;
        file_ = nullptr;
        return written;
    }

  private:
    // Builds the log detail as the action, the path and the system's text for the current errno.
    static std::string failure(const char* doing, const fs::path& path) {
        return std::string(doing) + " " + path.string() + ": " + std::strerror(errno);
    }
    fs::path path_;
    std::FILE* file_ = nullptr;
    std::optional<HeldInUse> held_;
};

// Room for the archive and its unpacked tree beside the installed folder.
void check_free_space(const fs::path& folder, std::uint64_t archive_bytes) {
    struct statvfs stats {};
    if (::statvfs(folder.c_str(), &stats) != 0) return;  // unknown: the download itself will tell
    // f_bavail counts blocks free to unprivileged users; times f_frsize it gives bytes.
    const std::uint64_t free = std::uint64_t{stats.f_bavail} * stats.f_frsize;
    // Twice the bound is required. With 300 MB free and a bound of 200 MB, 150 < 200 and the
    // update is refused. Halving the free space avoids overflow from doubling the bound.
    if (free / 2 < archive_bytes)
        throw UpdateFailed("there is not enough free disk space",
                           "needs twice " + std::to_string(archive_bytes) + " bytes free in " +
                               folder.string() + ", has " + std::to_string(free));
}

// Turns how the download ended into an UpdateFailed that carries a reason for the member and a
// detail for the log. Done with a 2xx status and Stopped both return normally; the caller tells
// them apart.
void check_download(const Download& done, std::uint64_t bound) {
    switch (done.end) {
        case DownloadEnd::Done:
            // Any status outside 200–299 counts as refused.
            if (done.status < 200 || done.status > 299)
                throw UpdateFailed("the download was refused",
                                   "download answered " + std::to_string(done.status));
            return;
        case DownloadEnd::TooLarge:
            throw UpdateFailed("the download was larger than the release",
                               "download passed its bound of " + std::to_string(bound) + " bytes");
        case DownloadEnd::WriteFailed:
            throw UpdateFailed("it could not be saved (is the disk full?)",
                               "writing the download failed");
        case DownloadEnd::TooSlow:
            throw UpdateFailed("the download was too slow", "download given up: " + done.error);
        case DownloadEnd::Failed:
            throw UpdateFailed("the download broke off", "download failed: " + done.error);
        case DownloadEnd::Stopped:
            return;
    }
}

}  // namespace

std::optional<Updater> make_updater(const UpdaterSettings& settings,
                                    const std::string& running_version, HttpRoute route) {
    // Every configured key must parse; one bad key yields no updater rather than a smaller key
    // set.
    std::vector<MinisignKey> keys;
    for (const auto& text : settings.public_keys) {
        const auto key = parse_minisign_key(text);
        if (!key) return std::nullopt;
        keys.push_back(*key);
    }
    const auto running = parse_version(running_version);
    if (!settings.endpoint.starts_with("https://") || keys.empty() || !running) return std::nullopt;
    // running_text keeps the version as given, for filling the endpoint, while running holds the
    // parsed form for comparing.
    return Updater{settings.endpoint, std::move(keys),  running_version, *running,
                   this_platform(),   std::move(route), settings.check,  settings.download};
}

CheckResult check_for_update(const Updater& updater, const Version& floor, std::stop_token stop) {
    const auto url = fill_endpoint(updater.endpoint, updater.running_text, updater.platform);
    const auto answer = http_get(url, "application/json", kMaxManifestBytes, updater.route,
                                 updater.check_limits, stop);
    // When http_get gives no answer, the result is Failed with no release.
    if (!answer) return {CheckOutcome::Failed, std::nullopt};
    // The higher of the two is passed on: with floor 2.1.0 and running 2.0.0, read_check_answer is
    // given 2.1.0.
    return read_check_answer(answer->status, answer->body, std::max(floor, updater.running),
                             platform_keys(updater.platform));
}

bool download_and_install(const Updater& updater, const Release& release,
                          const Installation& installation, std::stop_token stop) {
    // Only a release folder may be replaced; any other kind fails before the space check or the
    // download.
    if (installation.kind != InstallKind::Release)
        throw UpdateFailed("this copy of Omvara does not replace itself",
                           "not a release folder: " + installation.root.string());
    const fs::path beside = installation.root.parent_path();
    // The one bound sizes both the free-space check and the largest download accepted.
    const std::uint64_t bound = download_bound(release);
    check_free_space(beside, bound);
    // The file goes in the installed folder's parent, on the same file system as the tree it will
    // replace.
    PartialDownload archive(installation.root);
    const Download done = http_download(release.url, "application/octet-stream", archive.file(),
                                        bound, updater.route, updater.download_limits, stop);
    // check_download throws on every other outcome, so past it the download either completed with
    // a 2xx status or was stopped.
    check_download(done, bound);
    if (done.end == DownloadEnd::Stopped) return false;
    // finish() comes before verification, which reads the file by path, so all buffered bytes must
    // be on disk first.
    if (!archive.finish())
        throw UpdateFailed("it could not be saved (is the disk full?)", "closing the download");
    const SignatureOrigin origin = signature_origin(release.signature, updater.keys);
    // Any problem reported in matching the signature to updater.keys, or a failed check of the
    // file, refuses the install.
    if (origin.problem != SignatureProblem::None ||
        !minisign_verifies(archive.path(), release.signature, origin.key))
        throw UpdateFailed("its signature does not match the download",
                           "the archive does not verify with its signature");
    // Any exception from installing, an UpdateFailed included, is rewrapped with its message kept
    // as the log detail.
    try {
        return install_release(archive.path(), installation, stop);
    } catch (const std::exception& e) {
        throw UpdateFailed("it could not be put in place", e.what());
    }
}

}  // namespace omvara
