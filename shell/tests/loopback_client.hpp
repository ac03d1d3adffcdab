#pragma once
// A plain TCP client for the sign-in listener's port, as a browser (or an attacker) reaches it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "eventually.hpp"

namespace omvara::testing {

class LoopbackClient {
  public:
    // Connects to `host`:`port`; connected() tells whether anything accepted.
    explicit LoopbackClient(std::uint16_t port, const char* host = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() { ::close(fd_); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }

    // Sends what the socket takes without blocking; a listener that does not read stops it.
    void send(const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    void end_sending() { ::shutdown(fd_, SHUT_WR); }

    // Everything until the listener closes, or what came within `limit`.
    std::string answer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        char chunk[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watched{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
                return text;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return text;
            text.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// One whole exchange: connect, send `request`, read the answer.
inline std::string round_trip(std::uint16_t port, const std::string& request) {
    LoopbackClient client(port);
    client.send(request);
    client.end_sending();
    return client.answer();
}

inline bool refuses(std::uint16_t port, const char* host = "127.0.0.1") {
    return !LoopbackClient(port, host).connected();
}

}  // namespace omvara::testing
