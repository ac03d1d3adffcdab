#pragma once
// A page only the member can read, in their private runtime folder, that forwards the browser to
// an address which must never appear on a command line (where any local user could read it).
#include <filesystem>
#include <string>

namespace omvara {

class PrivatePage {
  public:
    // Writes the page (mode 0600) in `folder`, which is created with mode 0700 and must be the
    // member's own and closed to everyone else. Throws CommandError when it cannot be made so.
    PrivatePage(const std::filesystem::path& folder, const std::string& address);
    // Removes the page.
    ~PrivatePage();
    PrivatePage(const PrivatePage&) = delete;
    PrivatePage& operator=(const PrivatePage&) = delete;

    // The "file://" address to hand to the browser: it names nothing but the file.
    std::string file_address() const { return "file://" + path_.string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The page's HTML: an immediate forward to `address`, with a link for a browser that ignores it.
std::string forwarding_page(const std::string& address);

}  // namespace omvara
