#!/usr/bin/env bash
# Install the built library into a scratch prefix, then build a C99 program
# with pkg-config and a CMake project with find_package against it.
set -euo pipefail
build_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

cat >"$work/prog.c" <<'C'
#include <kivaro.h>
#include <stdio.h>
int main(void) {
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
