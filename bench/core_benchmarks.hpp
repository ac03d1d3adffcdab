#pragma once
// The core's own costs under Google Benchmark: the queue's durable saves and asset serving.

namespace bench {

// Runs the registered benchmarks with Google Benchmark's flags from `argv`, then prints the
// ratios against their baselines; returns the process exit code.
int run_core_benchmarks(int argc, char** argv);

}  // namespace bench
