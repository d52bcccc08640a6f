#!/usr/bin/env bash
# Install the built library into a scratch prefix, then build a C99 program
# with pkg-config and a CMake project with find_package against it, and
# import the Python package from the prefix's site-packages when it is built.
set -euo pipefail
build_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

cat >"$work/prog.c" <<'C'
#include <kivaro.h>
#include <kxrollout.h>
#include <stdio.h>
int main(void) {
  kxRollout r;
  kx_defaultRollout(&r);
  if (r.qpos || r.control) {
    return 1;
  }
  kxModel* m = kx_makeModel(1, 1, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10);
  kxvOption opt;
  kxv_defaultOption(&opt);
  int ok = kx_version() == 140 && m && m->nbody == 2 && opt.flags[kxVIS_STATIC] == 1;
  kx_deleteModel(m);
  printf("%s\n", ok ? "ok" : "bad");
  return ok ? 0 : 1;
}
C
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$work/prog.c" -o "$work/prog" \
   $(pkg-config --cflags --libs kivaro140)
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/prog"

mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(kivaro140 REQUIRED)
add_executable(prog ../prog.c)
target_link_libraries(prog PRIVATE kivaro140::kivaro140)
CM
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
      >"$work/consumer.log"
cmake --build "$work/consumer/build" >>"$work/consumer.log"
"$work/consumer/build/prog"

# The installed module finds the installed library through its rpath.
site=$(find "$prefix" -type d -name kivaro140 -path '*site-packages*' | head -n 1)
if [ -n "$site" ]; then
  PYTHONPATH="$(dirname "$site")" /usr/bin/python3 -c \
    "import kivaro140, sys; sys.exit(0 if kivaro140.version == 140 and kivaro140.__file__.startswith('$prefix') else 1)"
fi
