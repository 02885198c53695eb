#!/usr/bin/env bash
# Hole closing against Open3D's screened Poisson on the same scans, same depth,
# same run: open / non-manifold edges, components, rms, hole coverage and hole
# rms (meshcheck), and time; plus the same scan without holes for the time and
# rms ratios. Pinned to one core (CORE, default 13).
#
# usage: bench/holes.sh [BUILD_DIR] [OUT_DIR]   (DEPTHS, SHAPES, CORE override)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-/tmp/voxmend-holes}
tools=${TOOLS:-$here/../../../shared/tools}
[ -d "$tools" ] || tools=/work/shared/tools
core=${CORE:-13}
depths=${DEPTHS:-"6 7 8"}
shapes=${SHAPES:-"sphere blob torus bumpy-torus two-spheres"}
# The road under test: reads SCAN.pwn, writes OUT.raw, takes --depth D.
ROAD=${ROAD:-"$build/bench/bench_holes"}
py=/usr/bin/python3
mkdir -p "$out"

poisson() {  # scan.pwn out.ply depth
  "$py" - "$1" "$2" "$3" <<'PY'
import sys, time, numpy as np, open3d as o3d
f = open(sys.argv[1]).read().split()
n = int(f[0]); a = np.array(f[1:1 + 6 * n], float)
P, N = a[:3 * n].reshape(n, 3), a[3 * n:].reshape(n, 3)
pcd = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(P))
pcd.normals = o3d.utility.Vector3dVector(N)
t = time.time()
m, _ = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(pcd, depth=int(sys.argv[3]))
ms = (time.time() - t) * 1000
o3d.io.write_triangle_mesh(sys.argv[2], m, write_ascii=False)
print(int(ms))
PY
}

measure() {  # mesh prefix -> json
  "$py" "$tools/meshcheck.py" "$1" --ref "$2.ref.off" ${3:+--holes "$2.holes.json"}
}

row() {  # label kind json ms
  "$py" - "$@" <<'PY'
import json, sys
label, kind, js, ms = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4]
g = lambda k: js.get(k)
f = lambda v: '-' if v is None else ('%.3g' % v if isinstance(v, float) else str(v))
print('%-34s %-8s %6s %6s %4s %8s %7s %8s %7s' % (label, kind, f(g('boundary_edges')), f(g('nonmanifold_edges')),
      f(g('components')), f(g('rms')), f(g('hole_cov')), f(g('hole_rms')), ms))
PY
}

printf '%-34s %-8s %6s %6s %4s %8s %7s %8s %7s\n' scan road open nonman comp rms hole_cov hole_rms ms
cases=()
for s in $shapes; do cases+=("$s|--holes 3|1"); done
for s in $shapes; do cases+=("$s|--holes 1 --hole-radius 0.15 0.2|1"); done
cases+=("sphere|--holes 3 --scale 0.001|0.001" "sphere|--holes 3 --scale 1000|1000")
for d in $depths; do
  for c in "${cases[@]}"; do
    IFS='|' read -r shape opts scale <<<"$c"
    tag=$(echo "$shape $opts" | tr ' .' '__' | tr -s '_')
    pre="$out/$tag"
    [ -f "$pre.pwn" ] || "$py" "$tools/scans.py" "$shape" "$pre" $opts --seed 3 >/dev/null || { echo "$tag: scan failed"; continue; }
    [ -f "${pre}_full.pwn" ] || "$py" "$tools/scans.py" "$shape" "${pre}_full" --seed 3 --scale "$scale" >/dev/null
    label="$shape$(echo " $opts" | sed 's/--holes /h/; s/--hole-radius /r/; s/--scale /x/') d$d"
    r=$(taskset -c "$core" $ROAD "$pre.pwn" "$pre.d$d.raw" --depth "$d")
    ms=$("$py" -c "import json,sys; print(json.loads(sys.argv[1])['total_ms'])" "$r")
    closed=$("$py" -c "import json,sys; h=json.loads(sys.argv[1])['holes']; print('%d/%d (%d in the volume)' % (sum(x['closed'] for x in h), len(h), sum(x['closed'] and x.get('volume', False) for x in h)))" "$r")
    row "$label" "road" "$(measure "$pre.d$d.raw" "$pre" 1)" "$ms"
    rf=$(taskset -c "$core" $ROAD "${pre}_full.pwn" "${pre}_full.d$d.raw" --depth "$d")
    msf=$("$py" -c "import json,sys; print(json.loads(sys.argv[1])['total_ms'])" "$rf")
    row "$label" "nohole" "$(measure "${pre}_full.d$d.raw" "${pre}_full")" "$msf"
    mp=$(taskset -c "$core" bash -c "$(declare -f poisson); py=$py; poisson '$pre.pwn' '$pre.d$d.poisson.ply' $d")
    row "$label" "poisson" "$(measure "$pre.d$d.poisson.ply" "$pre" 1)" "$mp"
    "$py" -c "print('%-34s holes closed %s, time with/without holes %.2f' % ('', '$closed', $ms / max(1, $msf)))"
  done
done
