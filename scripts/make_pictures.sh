#!/usr/bin/env bash
# Writes doc/<model>.png for every bundled model: four frames of one
# simulation from kivaro-snapshot's sequence mode, side by side (ffmpeg's
# tile filter). Run from the repository root after a build:
#   bash scripts/make_pictures.sh [build-dir]
# It needs an X display; without one it starts itself under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
snapshot="$build/bin/kivaro-snapshot"
if [ ! -x "$snapshot" ]; then
  echo "make_pictures: $snapshot not found; build first" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# model, then the snapshot options: four frames at --fps from --time.
while read -r model opts; do
  [ -z "$model" ] && continue
  name=${model%.*}
  rm -f "$tmp"/frame_*.png
  # shellcheck disable=SC2086
  "$snapshot" "models/$model" "$tmp/frame_%d.png" --size 320x240 --frames 4 --quiet $opts
  ffmpeg -nostdin -loglevel error -y -i "$tmp/frame_%d.png" -vf tile=4x1 -frames:v 1 \
         "doc/$name.png"
  echo "doc/$name.png"
done <<'LIST'
humanoid.xml   --fps 1.5 --azimuth 120 --elevation -15
arm7.urdf      --fps 2 --ground --azimuth 135 --elevation -20 --distance 2.2
chain.xml      --fps 3 --azimuth 90 --elevation -10
pile.xml       --fps 2.5 --azimuth 60 --elevation -25
tendons.xml    --fps 2 --azimuth 90 --elevation -10
terrain.xml    --fps 1 --azimuth 45 --elevation -35
mesh_hull.xml  --fps 2 --azimuth 60 --elevation -25
sensors.xml    --fps 2 --azimuth 120 --elevation -15
cartpole.xml   --fps 1 --camera side
LIST
