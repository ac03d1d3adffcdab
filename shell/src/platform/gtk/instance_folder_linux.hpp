#pragma once
// The folder that holds the single-instance channel: one that only this user can enter, held
// open so that what was checked is what is used.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace omvara {

class InstanceFolder {
  public:
    // Takes `fd`, an O_PATH descriptor of the folder.
    explicit InstanceFolder(int fd) : fd_(fd) {}
    ~InstanceFolder();
    InstanceFolder(InstanceFolder&& other) noexcept;
    InstanceFolder& operator=(InstanceFolder&&) = delete;
    InstanceFolder(const InstanceFolder&) = delete;
    InstanceFolder& operator=(const InstanceFolder&) = delete;

    int fd() const { return fd_; }
    // A path to `name` inside the folder that is short enough for a socket address and reaches
    // this very folder, however long or however renamed its own path is.
    std::string entry(const std::string& name) const;

  private:
    int fd_;
};

// Why the folder `fd` is not this user's private folder (a folder they own that no one else may
// enter); nothing when it is.
std::optional<std::string> why_not_private(int fd);

// `<runtime>/<app_id>` when `runtime` (the value of XDG_RUNTIME_DIR) is this user's private
// folder, else `<cache>/<app_id>`, created if need be. Every folder refused on the way is named,
// with the reason, on a line of `notes`; nothing when neither folder can be had.
std::optional<InstanceFolder> instance_folder(const char* runtime,
                                              const std::filesystem::path& cache,
                                              const std::string& app_id, std::ostream& notes);

}  // namespace omvara
