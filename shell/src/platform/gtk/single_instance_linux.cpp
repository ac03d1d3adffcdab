/*
 * Keeps one running instance per data folder, using an exclusive flock on a lock file and a
 * listening Unix socket beside it, both named by a digest of the data folder. claim_or_hand_over
 * tries claim, and while the lock is held elsewhere it tries hand_over to the holder's socket,
 * retrying every 20 ms until its patience runs out. The claimed instance accepts connections on
 * the main loop. Each connection becomes a heap-allocated Peer that gathers the request without
 * blocking, frees itself at end of stream, on error or at its deadline, and hands a whole request
 * to on_request_.
 */
#include "platform/gtk/single_instance_linux.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

namespace {

// A request is the action's name ("reopen" for none), a line end, the activation token, and the
// end of the stream.
constexpr std::string_view kReopen = "reopen";
// An action line longer than this is not acted on.
constexpr size_t kMaxAction = 64;
// Bytes past this limit end the read, and the request is then dropped.
constexpr size_t kMaxRequest = 4096;
// A connection that has not finished sending within this time is closed unread.
constexpr unsigned kReadLimitMs = 2000;

// False when `path` does not fit a socket address (the folder's entries always do).
bool address_for(const std::string& path, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length counts the terminating zero, which the memset has already written after the
    // copied path.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// Only this user (and root) can enter the folder; the peer is checked all the same.
bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The read fails unless the kernel reports the peer's credentials and its uid equals this
    // process's effective uid.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

// A connection being read without blocking the main loop; dropped at its deadline.
struct SingleInstance::Peer {
    SingleInstance* instance;
    int fd;
    std::string request;
    unsigned read_source = 0;
    unsigned deadline_source = 0;

    // Frees the Peer itself, so nothing may touch it afterwards; a source id must be zeroed first
    // when that source is the one now running and will be removed by its return value.
    void close_and_free() {
        if (read_source) g_source_remove(read_source);
        if (deadline_source) g_source_remove(deadline_source);
        close(fd);
        delete this;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        char chunk[512];
        const ssize_t got = read(peer->fd, chunk, sizeof chunk);
        // A retryable read leaves the watch in place and waits for more data.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        if (got > 0 && peer->request.size() + static_cast<size_t>(got) <= kMaxRequest) {
            peer->request.append(chunk, static_cast<size_t>(got));
            return G_SOURCE_CONTINUE;
        }
        // End of stream (or a request too long or broken): act on a whole request only.
        const size_t line_end = peer->request.find('\n');
        // Only a clean end of stream with a line end in the first 65 bytes counts; for example
        // "reopen\nabc" gives an empty action and the token "abc".
        if (got == 0 && line_end != std::string::npos && line_end <= kMaxAction) {
            peer->read_source = 0;
            // The instance, action and token are copied out before the Peer frees itself, and
            // on_request_ runs only after that.
            SingleInstance* instance = peer->instance;
            std::string action = peer->request.substr(0, line_end);
            if (action == kReopen) action.clear();
            const std::string token = peer->request.substr(line_end + 1);
            peer->close_and_free();
            instance->on_request_(action, token);
            return G_SOURCE_REMOVE;
        }
        peer->read_source = 0;
        peer->close_and_free();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_deadline(gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        // Zeroed so that close_and_free does not remove the timeout that is now running, since
        // returning G_SOURCE_REMOVE already does that.
        peer->deadline_source = 0;
        peer->close_and_free();
        return G_SOURCE_REMOVE;
    }
};

SingleInstance::SingleInstance(InstanceFolder folder, const std::string& data_folder)
    : folder_(std::move(folder)) {
    // A SHA-256 hex digest is 64 characters, so the names have a fixed length whatever the data
    // folder's path is.
    GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_folder.c_str(),
                                                  static_cast<gssize>(data_folder.size())));
    socket_name_ = std::string(digest.get()) + ".socket";
    lock_name_ = std::string(digest.get()) + ".lock";
}

SingleInstance::~SingleInstance() {
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) {
        close(fd_);
        // The socket file is removed only by the process that bound it, since fd_ is set only
        // after a successful claim.
        unlinkat(folder_.fd(), socket_name_.c_str(), 0);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

bool SingleInstance::hand_over(const std::string& action,
                               const std::string& activation_token) const {
    sockaddr_un address;
    socklen_t length = 0;
    if (!address_for(folder_.entry(socket_name_), address, length)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || !same_user(fd)) {
        close(fd);
        return false;
    }
    // The token is cut to 2048 bytes, which leaves room for the action line within the receiver's
    // 4096-byte limit.
    const std::string request = (action.empty() ? std::string(kReopen) : action) + "\n" +
                                activation_token.substr(0, kMaxRequest / 2);
    // MSG_NOSIGNAL turns a peer that closed early into a failed send instead of a SIGPIPE, and a
    // short send counts as a failure.
    const bool sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size());
    close(fd);
    return sent;
}

// The name belongs to whoever holds the lock: a socket left by a killed run is then stale, and
// two starts never both take the name.
SingleInstance::Claim SingleInstance::claim(OnRequest& on_request) {
    // The lock file stays open across retries, so later attempts only try the lock again.
    if (lock_fd_ < 0)
        lock_fd_ = openat(folder_.fd(), lock_name_.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return Claim::Impossible;
    // EWOULDBLOCK means another process holds the lock; any other error makes claiming impossible.
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Claim::HeldElsewhere : Claim::Impossible;
    sockaddr_un address;
    socklen_t length = 0;
    // A socket file left by a run that died is removed here, because bind fails on an existing
    // path.
    unlinkat(folder_.fd(), socket_name_.c_str(), 0);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!address_for(folder_.entry(socket_name_), address, length) || fd_ < 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        // On failure the lock is released so that other starts can claim, while lock_fd_ stays
        // open.
        flock(lock_fd_, LOCK_UN);
        return Claim::Impossible;
    }
    // on_request is moved only on success, so a failed attempt leaves it intact for the next
    // retry.
    on_request_ = std::move(on_request);
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_connection, this);
    return Claim::Claimed;
}

SingleInstance::Start SingleInstance::claim_or_hand_over(const std::string& action,
                                                         const std::string& activation_token,
                                                         OnRequest on_request,
                                                         unsigned patience_ms) {
    // With the default patience of 2000 ms and 20 ms pauses, the loop tries roughly a hundred
    // times.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    for (;;) {
        switch (claim(on_request)) {
            case Claim::Claimed:
                return Start::Claimed;
            case Claim::Impossible:
                return Start::Alone;
            case Claim::HeldElsewhere:
                break;
        }
        if (hand_over(action, activation_token)) return Start::HandedOver;
        if (std::chrono::steady_clock::now() >= give_up) return Start::Alone;
        // The holder is between taking the name and listening, or letting go after its last.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

gboolean SingleInstance::on_connection(gint fd, GIOCondition, gpointer self) {
    // The client is made non-blocking so that Peer's reads never stall the main loop.
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    if (!same_user(client)) {
        close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* peer = new Peer{static_cast<SingleInstance*>(self), client, {}};
    peer->read_source = g_unix_fd_add(
        client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), Peer::on_readable, peer);
    peer->deadline_source = g_timeout_add(kReadLimitMs, Peer::on_deadline, peer);
    return G_SOURCE_CONTINUE;
}

}  // namespace omvara
