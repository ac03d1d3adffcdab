#!/bin/sh
# Runs every test of a built tree under one virtual display: the core's unit tests, the in-process
# tests of the GTK backend and the crash test (ctest), then the page, asset and end-to-end tests
# (Node's test runner). Every test has a bound, so a fault fails with a message instead of hanging.
set -eu
cd "$(dirname "$0")/.."
export NO_AT_BRIDGE=1

xvfb-run -a -s "-screen 0 1600x1000x24" sh -c \
    'ctest --test-dir build --output-on-failure --no-tests=error --timeout 1200 && node --test --test-timeout=300000'
