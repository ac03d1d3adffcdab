/*
 * Writes a forwarding HTML page into a private folder and deletes it when the PrivatePage goes
 * away. The constructor refuses a folder that is a symbolic link, has make_private_folder create
 * or check it, then creates a uniquely named file with mkostemps and writes forwarding_page's text
 * into it. A failed write closes and deletes the half-written file before the error goes on. Every
 * error names the page and carries the system's description of errno.
 */
#include "sign_in/private_page.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/command_error.hpp"
#include "base/private_folder.hpp"

namespace omvara {

namespace {

// Escapes the characters that could end an attribute or open markup, so a quote in the address
// cannot break out of the double-quoted content and href attributes.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Reads errno when called, so callers must set it themselves or call this right after the failing
// system call.
[[noreturn]] void fail(const std::string& what) {
    throw CommandError("the private sign-in page: " + what + ": " + os_error(errno));
}

// The folder is the member's alone, and no link another user could point elsewhere.
void make_page_folder(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat does not follow a link, so a link is seen as itself; a missing folder makes lstat fail
    // and falls through to creation.
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        errno = EPERM;
        fail("its folder is a link");
    }
    try {
        make_private_folder(folder);
    } catch (const CommandError& e) {
        // Rewraps the folder's error under this page's prefix so the member sees which step
        // failed.
        throw CommandError("the private sign-in page: its folder: " + std::string(e.what()));
    }
}

void write_all(int fd, const std::string& text) {
    // Loops because write may take only part of the text; EINTR retries, and a zero return counts
    // as failure because the loop would otherwise never advance.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("writing it");
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string forwarding_page(const std::string& address) {
    const std::string target = html_escaped(address);
    return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           target + "\"><title>Omvara</title><p><a href=\"" + target +
           "\">Continue to sign in</a></p>\n";
}

PrivatePage::PrivatePage(const std::filesystem::path& folder, const std::string& address) {
    make_page_folder(folder);
    // The suffix length 5 keeps ".html" fixed while the six X's are replaced with a unique name.
    std::string pattern = folder / "sign-in-XXXXXX.html";
    // mkstemps creates the file with mode 0600, exclusively.
    const int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0) fail("creating it");
    // path_ is set only once the file exists, so the cleanup below and the destructor unlink that
    // file.
    path_ = pattern;
    try {
        write_all(fd, forwarding_page(address));
    } catch (...) {
        ::close(fd);
        ::unlink(path_.c_str());
        throw;
    }
    ::close(fd);
}

// Any failure to unlink is ignored.
PrivatePage::~PrivatePage() {
    ::unlink(path_.c_str());
}

}  // namespace omvara
