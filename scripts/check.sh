#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole test suite, then again
# with AddressSanitizer and UndefinedBehaviorSanitizer. The normal build's
# suite includes install_consumers (tests/install/check_install.sh): it
# installs the tree into a scratch prefix, builds the README's C example,
# taken from README.md, against it by pkg-config and by CMake and runs it on
# an installed model, and starts every installed program from there.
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
