#!/usr/bin/env bash
# The main job: install what is missing, build the release configuration and
# run the test program, by default on the bundled humanoid: save and reload
# it, then simulate 10 s. Other arguments go to the test program instead.
# The exit status is the test program's: 0 only when every step passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKIVARO_BUILD_TESTS=OFF \
      -DKIVARO_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target kivaro_test
if [ "$#" -eq 0 ]; then
  set -- models/humanoid.xml xs 10
fi
exec ./build-release/bin/test "$@"
