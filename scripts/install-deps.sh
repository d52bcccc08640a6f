#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# and those of the checks in scripts/check.sh: clang (its build and the
# libFuzzer targets, whose runtime is in libclang-rt-14-dev), clang-format-14
# and git (the format check walks the tracked files).
# Idempotent: only missing packages are installed; without root it prints
# the command to run instead.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libpugixml-dev libqhull-dev libccd-dev liblodepng-dev libassimp-dev
  libglew-dev libgl-dev libegl-dev libgl1-mesa-dri libglfw3-dev xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
  # kivaro-snapshot pipes video frames to it (optional at run time)
  ffmpeg
  clang libclang-rt-14-dev clang-format-14 git
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive $cmd
else
  echo "install-deps: missing packages; run as root:"
  echo "  apt-get update && $cmd"
  exit 1
fi
