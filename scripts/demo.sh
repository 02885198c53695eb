#!/usr/bin/env bash
# Sets everything up and runs the main job on a generated example: a sphere
# scan with a hole is repaired and written as a closed triangle mesh
# (out/repaired.ply). The build shows its progress on one line; its full
# output goes to build/setup.log.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out}
mkdir -p build "$out"
log=build/setup.log
echo "== setting up and building (full log: $log)"
status=0
bash scripts/setup.sh 2>&1 | tee "$log" | awk '
  /^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), n, "/"); if (n[2] != total) { total = n[2]; shown = 0 } if (n[1] * 10 >= (shown + 1) * n[2]) { shown = int(n[1] * 10 / n[2]); printf "   %3d%% of %d build steps\n", shown * 10, n[2] } next }
  /^Installing:/ { print "   " $0 }' || status=$?
if [ "$status" -ne 0 ] || [ ! -x build/cli/voxmend-cli ]; then
  echo "== the build failed; the end of $log:"
  tail -n 40 "$log"
  exit 1
fi
echo "== repairing a generated scan"
QT_QPA_PLATFORM=offscreen build/cli/voxmend-cli demo --plugin build/plugin/libvoxmend.so --out "$out"
echo "== done: open $out/repaired.ply in any mesh viewer (MeshLab, Blender, ParaView)"
