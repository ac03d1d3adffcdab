#pragma once
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

namespace omvara::fuzzing {

// Stops the run: libFuzzer keeps the input that broke a rule, as it does for a crash.
[[noreturn]] inline void broken(const char* rule) {
    // Through the sanitizers' report stream, which libFuzzer keeps even with stderr closed.
    __sanitizer_report_error_summary(("broken rule: " + std::string(rule)).c_str());
    std::abort();
}

}  // namespace omvara::fuzzing
