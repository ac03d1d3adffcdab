#pragma once
// The loopback listener of a sign-in attempt: a thread of its own waits on 127.0.0.1 for the
// browser's callback, serving many connections at once, and stops at the good callback, at its
// deadline, or when its owner stops it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace omvara {

struct ListenerTimes {
    std::chrono::milliseconds lifetime{300'000};  // from the start of the thread
    // How long one connection may take to send its request line; a slow or silent one costs
    // no other connection anything.
    std::chrono::milliseconds request_limit{2'000};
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

class LoopbackListener {
  public:
    // Starts the thread. `on_callback` runs on it with the code of the good callback, once the
    // browser has its answer; the port closes when it returns.
    LoopbackListener(LoopbackSocket socket, std::string state,
                     std::function<void(const std::string& code)> on_callback,
                     ListenerTimes times = {});
    // Stops and joins the thread.
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Closes the port and every open connection unanswered, within a poll's wake-up; joins.
    void stop();

    // Whether the port still answers: false once the good callback, the deadline or stop() ends
    // the thread, its port closed.
    bool listening() const { return !ended_.load(); }

  private:
    int wake_fd_;  // written by stop() to end the thread's wait at once
    std::atomic<bool> ended_{false};
    std::jthread thread_;
};

}  // namespace omvara
