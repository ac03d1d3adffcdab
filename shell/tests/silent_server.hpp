#pragma once
// A port on 127.0.0.1 that takes connections (the kernel's backlog accepts them) and never
// answers: a stalled server, which the updater must be able to leave.
#include <string>

#include "sign_in/loopback_listener.hpp"

namespace omvara::testing {

struct SilentServer {
    LoopbackSocket socket = LoopbackSocket::bind();
    std::string url(const std::string& path = "/a") const {
        return "https://127.0.0.1:" + std::to_string(socket.port()) + path;
    }
};

}  // namespace omvara::testing
