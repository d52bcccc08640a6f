#!/usr/bin/env bash
# Builds with warnings as errors (the Python package included) and runs the
# whole test suite and the Python tests, then again with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the tests that start threads under
# ThreadSanitizer. The normal build's suite includes install_consumers
# (tests/install/check_install.sh): it installs the tree into a scratch
# prefix, builds the README's C example, taken from README.md, against it by
# pkg-config and by CMake and runs it on an installed model, starts every
# installed program from there and imports the installed Python package.
#
# Then: the suite built by clang with warnings as errors, the suite at -O0
# (Debug), and the libFuzzer targets run for a few seconds each on their
# seeds; first of all, the format check of the tracked sources. Each step is
# one block below, announced with the seconds since the start. The later
# builds leave out the benchmarks, which the normal build compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS
step() { echo "== $1 (at $((SECONDS - start)) s)"; }

step "format check"
# clang-format 14 with the .clang-format at the root, over every tracked
# C and C++ source; prints the first lines of the needed change.
if ! git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror; then
  echo "format check: run clang-format-14 -i on the files above" >&2
  exit 1
fi

step "normal build"
cmake -S . -B build-check -DKIVARO_WERROR=ON -DKIVARO_ASSERT=ON -DKIVARO_BUILD_PYTHON=ON >/dev/null
cmake --build build-check -j"$jobs"
ctest --test-dir build-check -j"$jobs" --output-on-failure

# Debian's interpreter, which has numpy, whatever python3 comes first on
# PATH. The renderer tests need an X display. Every pytest status but 0 is a
# failure, "no tests collected" (5) included.
step "Python tests"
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

step "sanitizer build"
cmake -S . -B build-sanitize -DKIVARO_WERROR=ON -DKIVARO_SANITIZE=ON -DKIVARO_BUILD_BENCH=OFF \
      >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

step "thread sanitizer build (threaded tests only)"
cmake -S . -B build-tsan -DKIVARO_WERROR=ON -DKIVARO_TSAN=ON -DKIVARO_BUILD_BENCH=OFF \
      -DKIVARO_BUILD_PROGRAMS=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target kivaro_thread_tests
ctest --test-dir build-tsan -j"$jobs" --output-on-failure

step "clang build"
cmake -S . -B build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKIVARO_WERROR=ON -DKIVARO_ASSERT=ON -DKIVARO_BUILD_BENCH=OFF >/dev/null
cmake --build build-clang -j"$jobs"
ctest --test-dir build-clang -j"$jobs" --output-on-failure

step "debug build"
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DKIVARO_WERROR=ON -DKIVARO_ASSERT=ON \
      -DKIVARO_BUILD_BENCH=OFF >/dev/null
cmake --build build-debug -j"$jobs"
ctest --test-dir build-debug -j"$jobs" --output-on-failure

step "fuzz targets"
# Each target runs on its seeds and then mutates them for a few seconds
# (fuzz/README.md has the long runs); a crash, a leak or a sanitizer report
# fails the step. New inputs go to a scratch corpus, not the seed folders.
# A fixed random seed makes the inputs of a run a prefix of one sequence,
# so a slower machine tries fewer of the same inputs, not other ones.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIVARO_FUZZ=ON \
      -DKIVARO_BUILD_TESTS=OFF -DKIVARO_BUILD_BENCH=OFF -DKIVARO_BUILD_PROGRAMS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_load_model fuzz_seeds fuzz_step_model \
      fuzz_step_seeds fuzz_assets fuzz_asset_seeds fuzz_xml fuzz_load_xml
fuzz_seconds=${KIVARO_FUZZ_SECONDS:-10}
F=$PWD/build-fuzz/fuzz
rm -rf "$F/check" && mkdir -p "$F/check/seeds_load_xml" "$F/check/artifacts"
cp models/*.xml models/*.urdf "$F/check/seeds_load_xml/"
fuzz() {  # target, seed folder, extra flags...
  local target=$1 seeds=$2 log="$F/check/$1.log"
  shift 2
  mkdir -p "$F/check/$target"
  if ! "$F/$target" -max_total_time="$fuzz_seconds" -seed=1 -timeout=20 -print_final_stats=1 \
       -artifact_prefix="$F/check/artifacts/$target-" "$@" "$F/check/$target" "$seeds" \
       >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; the input is in $F/check/artifacts" >&2
    exit 1
  fi
  echo "$target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | cut -d' ' -f2) inputs"
}
fuzz fuzz_load_model "$F/corpus"
fuzz fuzz_step_model "$F/corpus_step"
fuzz fuzz_assets "$F/corpus_assets"
fuzz fuzz_xml "$PWD/tests/data/xml" -dict="$PWD/fuzz/xml.dict"
fuzz fuzz_load_xml "$F/check/seeds_load_xml" -dict="$PWD/fuzz/xml.dict"

step "done"
