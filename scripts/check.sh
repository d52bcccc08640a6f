#!/usr/bin/env bash
# Builds with warnings as errors (the Python package included) and runs the
# whole test suite and the Python tests, then again with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the tests that start threads under
# ThreadSanitizer. The normal build's suite includes install_consumers
# (tests/install/check_install.sh): it installs the tree into a scratch
# prefix, builds the README's C example, taken from README.md, against it by
# pkg-config and by CMake and runs it on an installed model, starts every
# installed program from there and imports the installed Python package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build-check -DKIVARO_WERROR=ON -DKIVARO_ASSERT=ON -DKIVARO_BUILD_PYTHON=ON >/dev/null
cmake --build build-check -j"$jobs"
ctest --test-dir build-check -j"$jobs" --output-on-failure

# Debian's interpreter, which has numpy, whatever python3 comes first on
# PATH. The renderer tests need an X display. Every pytest status but 0 is a
# failure, "no tests collected" (5) included.
echo "== Python tests"
status=0
PYTHONPATH="$PWD/build-check/python" xvfb-run -a -s "-screen 0 1280x1024x24" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || status=$?
if [ "$status" -ne 0 ]; then
  case "$status" in
    1) why="tests failed" ;;
    2) why="interrupted" ;;
    3) why="internal error" ;;
    4) why="usage error" ;;
    5) why="no tests collected" ;;
    *) why="unexpected status" ;;
  esac
  echo "check: python3 -m pytest: $why (status $status)" >&2
  exit "$status"
fi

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
