#!/bin/sh
# Runs every benchmark on a virtual display inside one desktop session bus, as a desktop would
# provide. Arguments go to run_benchmarks (e.g. --only=start --runs=20).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
binary=${OMVARA_BENCH_BINARY:-$here/build/bench/run_benchmarks}
if [ ! -x "$binary" ]; then
  echo "no $binary: build first (cmake -S . -B build && cmake --build build -j --target run_benchmarks)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$binary" "$@"
