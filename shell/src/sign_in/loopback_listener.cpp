#include "sign_in/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

#include "base/command_error.hpp"
#include "sign_in/loopback_callback.hpp"

namespace omvara {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequest = 2048;
// Connections served at once; beyond this the oldest gives way, so a crowd of silent
// connections can never shut the browser out.
constexpr size_t kMaxConnections = 64;

// A failure to write is ignored: the browser is the one that misses the answer.
void answer(int fd, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
        // No SIGPIPE from a browser that has already gone.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Unread request bytes would turn the close into a reset, which can discard the answer
    // before the browser reads it; take what has already arrived, up to a bound.
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
}

struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string request;

    // Reads what has arrived; true once the request line is whole, the limit is reached or the
    // peer has finished sending.
    bool read_ready() {
        char chunk[kMaxRequest];
        for (;;) {
            const size_t room = kMaxRequest - request.size();
            const ssize_t n = ::recv(fd, chunk, room, MSG_DONTWAIT);
            if (n > 0) {
                request.append(chunk, static_cast<size_t>(n));
                if (request.find('\n') != std::string::npos || request.size() >= kMaxRequest)
                    return true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
    }
};

struct Attempt {
    LoopbackSocket socket;
    std::string state;
    std::function<void(const std::string&)> on_callback;
    ListenerTimes times;
    int wake_fd;
};

class Server {
  public:
    explicit Server(Attempt& attempt) : attempt_(attempt) {}
    ~Server() {
        for (const auto& connection : connections_) ::close(connection.fd);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void run(const std::stop_token& stop) {
        const auto end = Clock::now() + attempt_.times.lifetime;
        while (!stop.stop_requested() && Clock::now() < end) {
            std::vector<pollfd> watched{{attempt_.socket.fd(), POLLIN, 0},
                                        {attempt_.wake_fd, POLLIN, 0}};
            auto wake_at = end;
            for (const auto& connection : connections_) {
                watched.push_back({connection.fd, POLLIN, 0});
                wake_at = std::min(wake_at, connection.deadline);
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - Clock::now());
            ::poll(watched.data(), watched.size(),
                   static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
            if (stop.stop_requested()) return;
            // Connections first: their indices in `watched` match only before any is added.
            if (serve_connections(watched)) return;
            if (watched[0].revents) accept_waiting();
        }
    }

  private:
    void accept_waiting() {
        for (;;) {
            const int fd =
                ::accept4(attempt_.socket.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (connections_.size() >= kMaxConnections) {
                ::close(connections_.front().fd);
                connections_.pop_front();
            }
            connections_.push_back({fd, Clock::now() + attempt_.times.request_limit, {}});
        }
    }

    // True once the good callback has been answered and handed on.
    bool serve_connections(const std::vector<pollfd>& watched) {
        const auto now = Clock::now();
        for (size_t i = 0; i < connections_.size();) {
            Connection& connection = connections_[i];
            const bool readable = watched[2 + i].revents != 0;
            const bool complete = readable && connection.read_ready();
            if (!complete && now < connection.deadline) {
                ++i;
                continue;
            }
            const auto code = callback_code(connection.request, attempt_.state);
            answer(connection.fd, code ? found_answer() : not_found_answer());
            ::close(connection.fd);
            connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
            if (!code) continue;
            try {
                attempt_.on_callback(*code);
            } catch (...) {
                // The window operations' failures are not reported; the attempt ends the same.
            }
            return true;
        }
        return false;
    }

    Attempt& attempt_;
    std::deque<Connection> connections_;
};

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

LoopbackListener::LoopbackListener(LoopbackSocket socket, std::string state,
                                   std::function<void(const std::string& code)> on_callback,
                                   ListenerTimes times)
    : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd_ < 0) throw CommandError(os_error(errno));
    // Thread: "sign-in", one per attempt, owned by this object, which stops and joins it; it
    // owns the socket, the state and every connection of its attempt.
    thread_ = std::jthread([attempt = Attempt{std::move(socket), std::move(state),
                                              std::move(on_callback), times, wake_fd_},
                            &ended = ended_](std::stop_token stop) mutable {
        pthread_setname_np(pthread_self(), "sign-in");
        {
            Attempt running = std::move(attempt);
            Server(running).run(stop);
        }  // the port closes here, and whatever the callback held goes
        ended = true;
    });
}

LoopbackListener::~LoopbackListener() {
    stop();
    ::close(wake_fd_);
}

void LoopbackListener::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
}

}  // namespace omvara
