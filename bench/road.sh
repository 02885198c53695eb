#!/usr/bin/env bash
# The repair road as users run it (voxmend-cli repair, defaults), against an
# earlier build of it (BASELINE_CLI, optional) and Open3D's screened Poisson at
# the same depth, on the same scans in the same run: open and non-manifold
# edges, components, rms and hole rms (fractions of the true surface's
# diagonal), hole coverage (meshcheck), wall time
# and peak memory. Each scan's three runs go one after another on the same
# cores (CORES, default 0,1), so the times compare side by side.
#
#   bash bench/road.sh [BUILD_DIR] [OUT_DIR]    DEPTH (7), BASELINE_CLI, CORES
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-/tmp/voxmend-road}
depth=${DEPTH:-7}
cores=${CORES:-0,1}
tools=$here/../../shared/tools
py=/usr/bin/python3
cli=$build/cli/voxmend-cli
mkdir -p "$out"

# name | scans.py flags
scans=(
  "sphere-h3|sphere --holes 3 --seed 3"
  "blob-h3|blob --holes 3 --seed 3"
  "torus-h3|torus --holes 3 --seed 3"
  "bumpy-torus-h3|bumpy-torus --holes 3 --seed 3"
  "two-spheres-h3|two-spheres --holes 3 --seed 3"
  "sphere-h1-large|sphere --holes 1 --hole-radius 0.15 0.2 --seed 3"
  "blob-noisy-flipped|blob --holes 3 --seed 5 --noise 0.004 --flip 0.01"
  "torus-noisy-outliers|torus --holes 3 --seed 5 --noise 0.004 --outliers 0.005"
  "bumpy-torus-clean|bumpy-torus --seed 3"
)

timed() {  # out.time command...: wall seconds and peak MB from /usr/bin/time
  /usr/bin/time -f "%e %M" -o "$1" taskset -c "$cores" "${@:2}" >/dev/null 2>&1
  local rc=$?
  read -r s kb < "$1"
  echo "$rc $s $((kb / 1024))"
}

measure() {  # mesh prefix
  local holes=()
  [ -f "$2.holes.json" ] && holes=(--holes "$2.holes.json")
  "$py" "$tools/meshcheck.py" "$1" --ref "$2.ref.off" "${holes[@]}" 2>/dev/null || echo '{}'
}

printf '# depth %s, cores %s; Voxmend defaults; one run each, side by side\n' "$depth" "$cores"
printf '| scan | tool | open edges | non-manifold | components | rms | hole cov | hole rms | time s | peak MB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for entry in "${scans[@]}"; do
  name=${entry%%|*}
  flags=${entry#*|}
  pre=$out/$name
  shape=${flags%% *}
  opts=${flags#"$shape"}
  [ -f "$pre.pwn" ] || "$py" "$tools/scans.py" "$shape" "$pre" $opts >/dev/null
  tools_run=()
  [ -n "${BASELINE_CLI:-}" ] && tools_run+=("before|$BASELINE_CLI repair $pre.pwn $pre.before.raw --depth $depth|$pre.before.raw")
  tools_run+=("voxmend|$cli repair $pre.pwn $pre.now.ply --depth $depth --quiet|$pre.now.ply")
  tools_run+=("poisson|$py $here/poisson_peer.py $pre.pwn $pre.poisson.ply $depth 2|$pre.poisson.ply")
  for t in "${tools_run[@]}"; do
    label=${t%%|*}
    rest=${t#*|}
    cmd=${rest%|*}
    mesh=${rest##*|}
    read -r rc s mb <<< "$(timed "$pre.$label.time" $cmd)"
    if [ "$rc" -ne 0 ] && [ "$label" != before ]; then
      printf '| %s | %s | failed (exit %s) |||||||\n' "$name" "$label" "$rc"
      continue
    fi
    measure "$mesh" "$pre" | "$py" -c '
import json, sys
d = json.loads(sys.stdin.read() or "{}")
diag = d.get("ref_diag") or 1.0
def g(k, f="{}", scale=1.0):
    v = d.get(k)
    return "-" if v is None else f.format(v / scale)
print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (sys.argv[1], sys.argv[2], g("boundary_edges"),
      g("nonmanifold_edges"), g("components"), g("rms", "{:.5f}", diag), g("hole_cov", "{:.3f}"),
      g("hole_rms", "{:.5f}", diag), sys.argv[3], sys.argv[4]))' "$name" "$label" "$s" "$mb"
  done
done
