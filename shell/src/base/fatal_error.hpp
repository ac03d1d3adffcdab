#pragma once
#include <stdexcept>

namespace omvara {

// Start-up cannot go on; the process ends with exactly this message.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace omvara
