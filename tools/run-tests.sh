#!/bin/sh
# Runs every test of a built tree: the core's unit tests, the in-process tests of the GTK backend
# and the end-to-end tests under a virtual display, then the page and asset tests in Node.
set -eu
cd "$(dirname "$0")/.."
export NO_AT_BRIDGE=1

xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir build --output-on-failure --timeout 900
node --test
