#pragma once
#include <cstdio>
#include <cstdlib>

namespace omvara::fuzzing {

// Stops the run: libFuzzer keeps the input that broke a rule, as it does for a crash.
[[noreturn]] inline void broken(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\n", rule);
    std::abort();
}

}  // namespace omvara::fuzzing
