#pragma once
// The loopback listener of a sign-in attempt: one detached thread per attempt waits on
// 127.0.0.1 for the browser's callback and stops at the good callback, at its deadline, or as
// soon as a newer attempt starts its own listener.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace omvara {

struct ListenerTimes {
    std::chrono::milliseconds lifetime{300'000};  // from the start of the thread
    std::chrono::milliseconds idle{200};          // longest wait between checks for supersession
    std::chrono::milliseconds read_timeout{5'000};
};

// A listening TCP socket on 127.0.0.1 at a port the system chose, non-blocking.
class LoopbackSocket {
  public:
    // Throws CommandError with the system's description when it cannot be bound or configured.
    static LoopbackSocket bind();
    LoopbackSocket(LoopbackSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    LoopbackSocket& operator=(LoopbackSocket&&) = delete;
    ~LoopbackSocket();

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

  private:
    explicit LoopbackSocket(int fd) : fd_(fd) {}
    int fd_;
    std::uint16_t port_ = 0;
};

// Supersedes every earlier attempt and starts this one's thread. `on_callback` runs on that
// thread with the code of the good callback, once the browser has its answer; the port closes
// when it returns.
void start_listener(LoopbackSocket socket, std::string state,
                    std::function<void(const std::string& code)> on_callback,
                    ListenerTimes times = {});

}  // namespace omvara
