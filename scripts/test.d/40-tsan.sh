#!/usr/bin/env bash
# The test suite built with ThreadSanitizer; the thread-safety test is the one that matters here,
# the rest comes along because it is cheap.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVELIN_TSAN_BUILD:-build/tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELIN_TSAN=ON
cmake --build "$build" -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
