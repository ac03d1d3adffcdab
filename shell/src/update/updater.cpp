#include "updater.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace omvara {

namespace {

// A file of the system's temporary folder, removed with its holder.
class TempFile {
  public:
    TempFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "omvara-release-XXXXXX");
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        path_ = pattern;
        file_ = ::fdopen(fd, "wb");
        if (!file_) ::close(fd);
    }
    ~TempFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::FILE* file() const { return file_; }
    const std::filesystem::path& path() const { return path_; }
    // Flushes and closes the file; false when its bytes did not all reach it.
    bool finish() {
        const bool written = file_ && std::fclose(file_) == 0;
        file_ = nullptr;
        return written;
    }

  private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

}  // namespace

std::optional<Updater> make_updater(const UpdaterSettings& settings,
                                    const std::string& running_version, HttpRoute route) {
    const auto key = parse_minisign_key(settings.public_key);
    const auto running = parse_version(running_version);
    if (!settings.endpoint.starts_with("https://") || !key || !running) return std::nullopt;
    return Updater{settings.endpoint, *key, running_version, *running, this_platform(),
                   std::move(route)};
}

CheckResult check_for_update(const Updater& updater) {
    const auto url = fill_endpoint(updater.endpoint, updater.running_text, updater.platform);
    const auto answer = http_get(url, "application/json", kMaxManifestBytes, updater.route);
    if (!answer) return {CheckOutcome::Failed, std::nullopt};
    return read_check_answer(answer->status, answer->body, updater.running,
                             platform_keys(updater.platform));
}

bool download_and_install(const Updater& updater, const Release& release,
                          const Installation& installation) {
    if (installation.kind != InstallKind::Release) return false;
    TempFile archive;
    if (!archive.file()) return false;
    const auto status =
        http_download(release.url, "application/octet-stream", archive.file(), updater.route);
    if (!archive.finish() || !status || *status < 200 || *status > 299) return false;
    if (!minisign_verifies(archive.path(), release.signature, updater.key)) return false;
    try {
        install_release(archive.path(), installation);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace omvara
