#include "single_instance_linux.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace omvara {

namespace {

constexpr char kReopen[] = "reopen";

// An abstract socket: nothing on disk to clean up after a crash.
socklen_t address_for(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

SingleInstance::~SingleInstance() {
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) close(fd_);
}

bool SingleInstance::hand_over() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address;
    const socklen_t length = address_for(name_, address);
    const bool handed = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                        write(fd, kReopen, sizeof kReopen - 1) == sizeof kReopen - 1;
    close(fd);
    return handed;
}

bool SingleInstance::claim(std::function<void()> on_reopen) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    sockaddr_un address;
    const socklen_t length = address_for(name_, address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    on_reopen_ = std::move(on_reopen);
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_ready, this);
    return true;
}

gboolean SingleInstance::on_ready(gint fd, GIOCondition, gpointer self) {
    const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return G_SOURCE_CONTINUE;
    char request[sizeof kReopen] = {};
    const ssize_t got = read(peer, request, sizeof request - 1);
    close(peer);
    auto* instance = static_cast<SingleInstance*>(self);
    if (got == sizeof kReopen - 1 && std::strcmp(request, kReopen) == 0) instance->on_reopen_();
    return G_SOURCE_CONTINUE;
}

}  // namespace omvara
