#!/usr/bin/env bash
# Hole closing against Open3D's screened Poisson on the same scans, same depth,
# same run: open / non-manifold edges, components, rms, hole coverage and hole
# rms (meshcheck), and time; plus the same scan without holes for the time and
# rms ratios. Times are medians of REPEAT runs (default 3), the scan with and
# without holes taking turns; wall time, and the process's CPU time, which
# leaves out the waits for a core on a loaded machine. The driver's time is
# the field, the closing and the mesh; the "whole road" line times the
# command line's repair from file to file (CLI), paired runs in turn. The "split" line parts the error of the mesh's
# vertices (distance to the true surface, share of its diagonal) into those
# over filled cells, the measured rest, and the measured rest within 1.5 hole
# radii of a hole, beside the same figure for the scan without holes.
# Pinned to one core (CORE, default 8).
#
# BAND passes --band to the road (the grid's band width); PEER=0 leaves out
# the scan without holes and the peer (rows of the road alone, to compare
# roads with each other).
#
# usage: bench/holes.sh [BUILD_DIR] [OUT_DIR]   (DEPTHS, SHAPES, CORE, REPEAT, BAND, PEER, CLI override)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-/tmp/voxmend-holes}
tools=${TOOLS:-$here/../../../shared/tools}
[ -d "$tools" ] || tools=/work/shared/tools
core=${CORE:-8}
repeat=${REPEAT:-3}
depths=${DEPTHS:-"6 7 8"}
shapes=${SHAPES:-"sphere blob torus bumpy-torus two-spheres"}
# The road under test: reads SCAN.pwn, writes OUT.raw, takes --depth D.
ROAD=${ROAD:-"$build/bench/bench_holes"}
# The command line, for the whole road's time with and without holes.
cli=${CLI:-"$build/cli/voxmend-cli"}
bandopt=${BAND:+--band $BAND}
peer=${PEER:-1}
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

split() {  # mesh.ply prefix nohole.ply -> one line
  "$py" - "$1" "$2" "$3" <<'PY'
import json, sys, numpy as np, open3d as o3d
def read_ply(path):
    data = open(path, 'rb').read()
    end = data.index(b'end_header\n') + len(b'end_header\n')
    head = data[:end].decode().split('\n')
    n = int([l for l in head if l.startswith('element vertex')][0].split()[2])
    names = [l.split()[2] for l in head[:[i for i, l in enumerate(head) if l.startswith('element face')][0]] if l.startswith('property')]
    types = {'x': '<f8', 'y': '<f8', 'z': '<f8'}
    dt = np.dtype([(k, types.get(k, 'u1')) for k in names])
    v = np.frombuffer(data, dt, n, end)
    filled = v['filled'] if 'filled' in names else np.zeros(n, np.uint8)
    return np.stack([v['x'], v['y'], v['z']], 1), filled
ref = o3d.io.read_triangle_mesh(sys.argv[2] + '.ref.off')
R = np.asarray(ref.vertices)
diag = np.linalg.norm(R.max(0) - R.min(0))
scene = o3d.t.geometry.RaycastingScene()
scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(ref))
def dist(P):
    return scene.compute_distance(o3d.core.Tensor(P.astype(np.float32))).numpy() / diag
rms = lambda d: float(np.sqrt(np.mean(d * d))) if d.size else float('nan')
P, filled = read_ply(sys.argv[1])
d = dist(P)
balls = json.load(open(sys.argv[2] + '.holes.json')).get('balls', [])
near = np.zeros(len(P), bool)
for b in balls:
    near |= np.linalg.norm(P - np.array(b['center']), axis=1) < 1.5 * b['radius']
m = filled == 0
Q, _ = read_ply(sys.argv[3])
print('%-34s split: filled %.3g (%d vertices), measured %.3g, measured near a hole %.3g, without holes %.3g'
      % ('', rms(d[~m]), int((~m).sum()), rms(d[m]), rms(d[m & near]), rms(dist(Q))))
PY
}

# CPU seconds of one run of the command line's road: SCAN DEPTH.
cpu_of() {
  /usr/bin/time -f "%U %S" -o "$out/cpu.time" taskset -c "$core" "$cli" repair "$1" "$out/cli.raw" --depth "$2" >/dev/null 2>&1 \
    && awk '{ print $1 + $2 }' "$out/cpu.time" || echo nan
}

median_ms() {  # key < road json lines -> median of that key
  "$py" -c "import json,sys,statistics; print(int(statistics.median(json.loads(l)[sys.argv[1]] for l in sys.stdin if l.strip())))" "$1"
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
    # One run of the road: SCAN OUT [more options].
    once() { taskset -c "$core" $ROAD "$1" "$2" --depth "$d" $bandopt "${@:3}"; }
    r=$(once "$pre.pwn" "$pre.d$d.raw" --ply "$pre.d$d.ply")
    runs="$r"
    if [ "$peer" != 0 ]; then
      rf=$(once "${pre}_full.pwn" "${pre}_full.d$d.raw" --ply "${pre}_full.d$d.ply")
      runsf="$rf"
    fi
    # With and without holes take turns, so that a change of load falls on both.
    for ((k = 1; k < repeat; ++k)); do
      runs+=$'\n'$(once "$pre.pwn" "$out/repeat.raw")
      [ "$peer" = 0 ] || runsf+=$'\n'$(once "${pre}_full.pwn" "$out/repeat.raw")
    done
    ms=$(median_ms total_ms <<<"$runs")
    cpu=$(median_ms cpu_ms <<<"$runs")
    closed=$("$py" -c "import json,sys; h=json.loads(sys.argv[1])['holes']; print('%d/%d (%d in the volume)' % (sum(x['closed'] for x in h), len(h), sum(x['closed'] and x.get('volume', False) for x in h)))" "$r")
    row "$label" "road" "$(measure "$pre.d$d.raw" "$pre" 1)" "$ms"
    if [ "$peer" = 0 ]; then
      "$py" -c "import json,sys; j=json.loads(sys.argv[1]); print('%-34s holes closed %s, band cells %d, peak %d MB, closing %s ms, cpu %s ms' % ('', sys.argv[2], j['cells'], j['peak_mb'], sys.argv[3], sys.argv[4]))" "$r" "$closed" "$(median_ms close_ms <<<"$runs")" "$cpu"
      continue
    fi
    msf=$(median_ms total_ms <<<"$runsf")
    cpuf=$(median_ms cpu_ms <<<"$runsf")
    row "$label" "nohole" "$(measure "${pre}_full.d$d.raw" "${pre}_full")" "$msf"
    mp=$(taskset -c "$core" bash -c "$(declare -f poisson); py=$py; poisson '$pre.pwn' '$pre.d$d.poisson.ply' $d")
    row "$label" "poisson" "$(measure "$pre.d$d.poisson.ply" "$pre" 1)" "$mp"
    "$py" -c "print('%-34s holes closed %s, time with/without holes %.2f (cpu %d / %d ms: %.2f)' % ('', '$closed', $ms / max(1, $msf), $cpu, $cpuf, $cpu / max(1, $cpuf)))"
    if [ -x "$cli" ]; then
      # The whole road as a user runs it (reading, cleaning, field, closing,
      # mesh, writing): CPU time of runs without and with holes in turn, the
      # median of the pairs' ratios.
      ratios=()
      for ((k = 0; k < repeat; ++k)); do
        a=$(cpu_of "${pre}_full.pwn" "$d")
        rm -f "$out/cli.raw"  # a failed run leaves no mesh to be measured for it
        b=$(cpu_of "$pre.pwn" "$d")
        ratios+=("$b:$a")
      done
      "$py" -c "import statistics, sys; r = [float(x.split(':')[0]) / float(x.split(':')[1]) for x in sys.argv[1:]]; print('%-34s whole road (voxmend-cli repair): cpu with/without holes %.2f (median of %d pairs; %s)' % ('', statistics.median(r), len(r), ', '.join('%.2f' % x for x in r)))" "${ratios[@]}"
      # Its mesh of the scan with holes (the last run), which also thins
      # and cleans the cloud as the driver does not.
      row "$label" "cli" "$(measure "$out/cli.raw" "$pre" 1)" "-"
    fi
    split "$pre.d$d.ply" "$pre" "${pre}_full.d$d.ply"
  done
done
