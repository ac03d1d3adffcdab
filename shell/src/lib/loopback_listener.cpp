#include "loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "command_error.hpp"
#include "loopback_callback.hpp"

namespace omvara {

namespace {

using Clock = std::chrono::steady_clock;

// The only state shared between attempts: the generation of the newest one.
std::atomic<std::uint64_t> newest_generation{0};

constexpr size_t kMaxRequest = 2048;

class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One read of at most kMaxRequest bytes; an error or the timeout gives nothing.
    std::string read_once(std::chrono::milliseconds timeout) {
        // A failure to switch modes leaves a non-blocking read, which only reads less.
        const int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        // A zero timeval would mean no timeout at all.
        const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
        const timeval limit{static_cast<time_t>(ms / 1000),
                            static_cast<suseconds_t>(ms % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string bytes(kMaxRequest, '\0');
        const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

    // A failure to write is ignored: the browser is the one that misses the answer.
    void answer(const std::string& text) {
        for (size_t sent = 0; sent < text.size();) {
            // No SIGPIPE from a browser that has already gone.
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd_, SHUT_WR);
        // Unread request bytes would turn the close into a reset, which can discard the answer
        // before the browser reads it; take what has already arrived, up to a bound.
        char sink[4096];
        for (int i = 0; i < 16 && ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
        }
    }

  private:
    int fd_;
};

struct Attempt {
    LoopbackSocket socket;
    std::string state;
    std::uint64_t generation;
    std::function<void(const std::string&)> on_callback;
    ListenerTimes times;
};

void wait_for_connection(int fd, std::chrono::milliseconds limit) {
    pollfd watched{fd, POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(limit.count()));
}

void listen_for_callback(Attempt attempt) {
    const auto deadline = Clock::now() + attempt.times.lifetime;
    const auto ended = [&] {
        return Clock::now() >= deadline || newest_generation.load() != attempt.generation;
    };
    for (;;) {
        const auto now = Clock::now();
        if (ended()) return;
        const int fd = ::accept4(attempt.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const auto wait = std::min(
                attempt.times.idle, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            // Waiting for readiness answers a browser at once; after any other failure the
            // socket may stay "ready", so sleep instead of spinning.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait_for_connection(attempt.socket.fd(), wait);
            else if (errno != EINTR)
                std::this_thread::sleep_for(wait);
            continue;
        }
        Connection connection(fd);
        const std::string request = connection.read_once(attempt.times.read_timeout);
        // An attempt that ended while it read (a newer one began) accepts no callback.
        const auto code = ended() ? std::nullopt : callback_code(request, attempt.state);
        connection.answer(code ? found_answer() : not_found_answer());
        if (!code) continue;
        try {
            attempt.on_callback(*code);
        } catch (...) {
            // The window operations' failures are not reported; the attempt ends all the same.
        }
        return;
    }
}

}  // namespace

LoopbackSocket LoopbackSocket::bind() {
    LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (socket.fd_ < 0 ||
        ::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd_, SOMAXCONN) != 0)
        throw CommandError(os_error(errno));
    socklen_t size = sizeof address;
    if (::getsockname(socket.fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw CommandError(os_error(errno));
    socket.port_ = ntohs(address.sin_port);
    return socket;
}

LoopbackSocket::~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void start_listener(LoopbackSocket socket, std::string state,
                    std::function<void(const std::string& code)> on_callback, ListenerTimes times) {
    const std::uint64_t generation = ++newest_generation;
    // Thread: "sign-in listener", one per attempt, detached; it ends by itself at the good
    // callback, its deadline or the next attempt, and owns everything of its attempt.
    std::thread(listen_for_callback, Attempt{std::move(socket), std::move(state), generation,
                                             std::move(on_callback), times})
        .detach();
}

}  // namespace omvara
