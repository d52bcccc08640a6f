#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole test suite, then again
# with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the tests
# that start threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build-check -DKIVARO_WERROR=ON -DKIVARO_ASSERT=ON >/dev/null
cmake --build build-check -j"$jobs"
ctest --test-dir build-check -j"$jobs" --output-on-failure

echo "== sanitizer build"
cmake -S . -B build-sanitize -DKIVARO_WERROR=ON -DKIVARO_SANITIZE=ON -DKIVARO_BUILD_BENCH=OFF \
      >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

echo "== thread sanitizer build (threaded tests only)"
cmake -S . -B build-tsan -DKIVARO_WERROR=ON -DKIVARO_TSAN=ON -DKIVARO_BUILD_BENCH=OFF \
      -DKIVARO_BUILD_PROGRAMS=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target kivaro_thread_tests
ctest --test-dir build-tsan -j"$jobs" --output-on-failure
