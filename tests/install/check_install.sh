#!/usr/bin/env bash
# Install the built tree into a scratch prefix, then use it as a user does:
# build the README's C example with pkg-config and with a CMake project and
# run it on an installed model, build a C99 program that checks the version
# and a few calls, start every installed program from the install tree, and
# import the Python package from the prefix's site-packages when it is built.
# Nothing is taken from the build tree at run time: LD_LIBRARY_PATH is
# cleared and the programs find the library through their install RPATH.
set -euo pipefail
build_dir=$1
work=$2
readme=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
unset LD_LIBRARY_PATH

libdir=$(dirname "$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)")
models="$prefix/share/kivaro140/models"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test -f "$prefix/include/kivaro140/kivaro.h"
test -f "$prefix/include/kivaro140/kxversion.h"
test -f "$models/chain.xml"

# The README's example is the first C block after its heading, taken from
# the README itself so that the two cannot drift apart.
awk '/^## The C interface/ { f = 1 } f && /^```c$/ { c = 1; next } c && /^```$/ { exit } c' \
    "$readme" >"$work/readme.c"
grep -q kx_loadXML "$work/readme.c"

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
  int ok = kx_version() == KX_VERSION && m && m->nbody == 2 && opt.flags[kxVIS_STATIC] == 1;
  kx_deleteModel(m);
  printf("%s\n", ok ? "ok" : "bad");
  return ok ? 0 : 1;
}
C

# pkg-config: the rpath tells the program where the library is at run time.
for src in readme prog; do
  cc -std=c99 -Wall -Wextra -pedantic -Werror "$work/$src.c" -o "$work/$src" \
     $(pkg-config --cflags --libs kivaro140) -Wl,-rpath,"$(pkg-config --variable=libdir kivaro140)"
done
"$work/prog"
"$work/readme" "$models/chain.xml" | tee "$work/readme.out"
grep -q "^t = 1" "$work/readme.out"

# CMake: find_package through CMAKE_PREFIX_PATH; CMake sets the rpath itself.
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(kivaro140 REQUIRED)
add_executable(prog ../prog.c)
add_executable(readme ../readme.c)
target_link_libraries(prog PRIVATE kivaro140::kivaro140)
target_link_libraries(readme PRIVATE kivaro140::kivaro140)
CM
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
      >"$work/consumer.log"
cmake --build "$work/consumer/build" >>"$work/consumer.log"
"$work/consumer/build/prog"
"$work/consumer/build/readme" "$models/chain.xml"

# Every installed program runs from the install tree. The model is copied
# out first because the test program writes its temporary file beside it.
cp -r "$models" "$work/models"
"$prefix/libexec/kivaro140/test" "$work/models/chain.xml" xs 0.1 >"$work/test.log"
grep -q "Max difference" "$work/test.log" || { cat "$work/test.log"; exit 1; }
for prog in kivaro-snapshot kivaro-view; do
  if ldd "$prefix/bin/$prog" | grep -q "not found"; then
    ldd "$prefix/bin/$prog"
    exit 1
  fi
done
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "$prefix/bin/kivaro-snapshot" \
      "$work/models/chain.xml" "$work/chain.png" --size 64x48
  test -s "$work/chain.png"
  xvfb-run -a -s "-screen 0 1280x1024x24" "$prefix/bin/kivaro-view" \
      "$work/models/chain.xml" --test-frames 2
fi
# The installed module finds the installed library through its rpath.
site=$(find "$prefix" -type d -name kivaro140 -path '*site-packages*' | head -n 1)
if [ -n "$site" ]; then
  PYTHONPATH="$(dirname "$site")" /usr/bin/python3 -c \
    "import kivaro140, sys; sys.exit(0 if kivaro140.version == 140 and kivaro140.__file__.startswith('$prefix') else 1)"
fi
echo "install check: ok"
