#!/bin/sh
# The hardening checks, built with clang in their own trees: the core's unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, and again under ThreadSanitizer for the threaded
# ones among them (queue commands from many threads, Shield runs, count updates, the command
# worker, the UI thread's queue and the waits on it), the portal hotkey let go mid-request, the
# tray host coming and going, the tray icon and its menu over D-Bus, and the real app quit mid-burst of each page command under
# AddressSanitizer, then each libFuzzer target for a bounded time, starting from
# its seed corpus, whose crash inputs stay in it as regression cases.
set -eu
cd "$(dirname "$0")/.."
jobs="$(nproc)"
fuzz_seconds=30
fuzz_targets="command_dispatch offline_queue navigation asset loopback_callback release_manifest
    minisign trusted_comment"

export CC=clang CXX=clang++
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build-asan -DOMVARA_SANITIZE=address,undefined -DOMVARA_FUZZ=ON
# shellcheck disable=SC2046
cmake --build build-asan -j "$jobs" --target core_tests worker_thread_test ui_queue_test \
    portal_hotkey_test tray_host_watch_test status_notifier_item_test omvara-test-build $(for target in $fuzz_targets; do echo "${target}_fuzz"; done)
build-asan/core_tests
build-asan/worker_thread_test
build-asan/ui_queue_test
# GLib keeps its D-Bus and type data for the process's life, so leaks are not judged here.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 build-asan/portal_hotkey_test
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 build-asan/tray_host_watch_test
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 build-asan/status_notifier_item_test

# The real app under AddressSanitizer, quit in four rounds of every way and mid-burst of each page
# command. GTK and fontconfig keep memory for the process's life on purpose, so leaks are not
# judged here.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 OMVARA_BUILD_DIR=build-asan OMVARA_QUIT_ROUNDS=4 \
    NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
    node --test --test-timeout=300000 --test-name-pattern="ends the app with status 0" \
    tests/e2e/quit.test.mjs

cmake -S . -B build-tsan -DOMVARA_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target core_tests worker_thread_test ui_queue_test
# Without address randomisation: ThreadSanitizer's fixed memory layout then always fits.
setarch "$(uname -m)" -R build-tsan/core_tests
setarch "$(uname -m)" -R build-tsan/worker_thread_test
setarch "$(uname -m)" -R build-tsan/ui_queue_test

# Every target runs, so that one failing does not hide another; the run fails after them.
failed=""
for target in $fuzz_targets; do
    found="build-asan/fuzz/$target"
    rm -rf "$found" && mkdir -p "$found/corpus"
    # Stderr of the target is closed (libFuzzer keeps its own and the sanitizers' reports):
    # the queue target logs every unreadable file it loads.
    "build-asan/${target}_fuzz" -max_total_time="$fuzz_seconds" -max_len=1048576 -timeout=20 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$found/" \
        "$found/corpus" "shell/fuzz/corpus/$target" || failed="$failed $target"
done
if [ -n "$failed" ]; then
    echo "fuzz targets that failed:$failed (their inputs are in build-asan/fuzz/)" >&2
    exit 1
fi
