#!/usr/bin/env bash
# Builds Brisvel and runs its test suite in one CMake preset (default: "default").
#   scripts/test.sh            the whole suite, including the real-PipeWire tests (the test run starts and
#                              stops its own private PipeWire session)
#   scripts/test.sh asan       every test but the real-PipeWire ones, under ASan + UBSan
#   scripts/test.sh tsan       the atomics and IO-thread tests under ThreadSanitizer
# Extra arguments go to ctest (e.g. -R GainDSP).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# Sanitizer reports fail the run; halt_on_error makes the first one visible at once.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --preset "$preset" "$@"
