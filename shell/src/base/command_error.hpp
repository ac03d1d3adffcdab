#pragma once
#include <stdexcept>
#include <string>

namespace omvara {

// A command failure; its message is the plain string the page's promise is rejected with.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The operating system's description of an error, with its number.
std::string os_error(int number);

}  // namespace omvara
