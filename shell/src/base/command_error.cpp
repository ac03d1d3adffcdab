/*
 * Formats an errno value as its system message followed by its number.
 */
#include "base/command_error.hpp"

#include <cstring>

namespace omvara {

std::string os_error(int number) {
    return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

}  // namespace omvara
