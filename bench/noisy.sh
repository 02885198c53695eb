#!/usr/bin/env bash
# Noisy scans: Voxmend's cleaning + repair road against Open3D's screened
# Poisson at the same depth, in the same run, on synthetic scans with known
# ground truth (noise, flipped normals, outliers; with and without holes).
#
#   bench/noisy.sh [BUILD_DIR]
#
# Environment:
#   DRIVER   command that repairs IN.pwn into OUT.raw, called as
#            "$DRIVER IN.pwn OUT.raw --depth D [extra flags]" (default: the
#            command line's default road, "voxmend-cli repair"; the old bench
#            driver is $build/bench/bench_clean). Unoriented scans go to the
#            command line as a file whose normals are all zero, which it
#            estimates and orients; bench_clean gets --drop-normals instead.
#   DEPTH    octree depth for both (7)
#   SCANS    scan names to run (all: clean noise-0.002 ... unoriented-0.005)
#   HOLES    hole counts to run (0 3)
#   SHAPES   shapes of ../shared/tools/scans.py (sphere blob torus bumpy-torus two-spheres)
#   CORES    cores to pin to, one job per core at a time (3 4 5)
#   POINTS   samples per scan (50000)
#   REPEAT   runs of the road per scan; its time and peak are their medians, and
#            the time check takes the median ratio to the clean scan's runs
#            paired with them (3)
#   OUT      work directory (/tmp/voxmend-noisy)
# The time check compares CPU time (user + system), which on a shared
# machine leaves out the waits for a core; the table shows both, and the
# median ratio of paired runs that the check uses (cpu / clean).
# Prints one markdown table; the per-run logs stay in $OUT.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
tools="$here/../../shared/tools"
[ -d "$tools" ] || tools=/work/shared/tools
DRIVER="${DRIVER:-$build/cli/voxmend-cli repair}"
SCANS="${SCANS:-all}"
HOLES="${HOLES:-0 3}"
DEPTH="${DEPTH:-7}"
SHAPES="${SHAPES:-sphere blob torus bumpy-torus two-spheres}"
CORES="${CORES:-3 4 5}"
POINTS="${POINTS:-50000}"
REPEAT="${REPEAT:-3}"
OUT="${OUT:-/tmp/voxmend-noisy}"
PY=/usr/bin/python3
mkdir -p "$OUT"

# name | scans.py flags | driver flags
scenarios=(
  "clean||"
  "noise-0.002|--noise 0.002|"
  "noise-0.005|--noise 0.005|"
  "noise-0.01|--noise 0.01|"
  "flip-1%|--flip 0.01|"
  "flip-5%|--flip 0.05|"
  "outliers-0.5%|--outliers 0.005|"
  "outliers-2%|--outliers 0.02|"
  "all-three|--noise 0.005 --flip 0.01 --outliers 0.005|"
  "unoriented-0.005|--noise 0.005|--drop-normals"
)

cat > "$OUT/poisson.py" <<'EOF'
import sys
import numpy as np
import open3d as o3d
src, out, depth = sys.argv[1], sys.argv[2], int(sys.argv[3])
tok = open(src).read().split()
n = int(tok[0])
a = np.array(tok[1:1 + 6 * n], float)
pcd = o3d.geometry.PointCloud()
pcd.points = o3d.utility.Vector3dVector(a[:3 * n].reshape(-1, 3))
if len(sys.argv) > 4 and sys.argv[4] == '--drop-normals':
    pcd.estimate_normals()
    pcd.orient_normals_consistent_tangent_plane(10)
else:
    pcd.normals = o3d.utility.Vector3dVector(a[3 * n:].reshape(-1, 3))
mesh, _ = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(pcd, depth=depth)
o3d.io.write_triangle_mesh(out, mesh, write_ascii=True)
EOF

# Runs one command pinned to a core under /usr/bin/time; prints "seconds
# kilobytes cpu-seconds" (wall, peak, user + system).
timed() {
  local core=$1 log=$2
  shift 2
  /usr/bin/time -f "%e %M %U %S" -o "$log.time" taskset -c "$core" "$@" >"$log" 2>&1 || { echo "FAILED: $*" >>"$log"; echo "nan nan nan"; return; }
  awk '{ print $1, $2, $3 + $4 }' "$log.time"
}

# The scan of one job and its input to the road: IN.pwn, or for positions
# only the same points with zero normals.
make_scan() {
  local shape=$1 holes=$2 scenario=$3
  local name="${scenario%%|*}" rest="${scenario#*|}"
  local scanflags="${rest%%|*}" driverflags="${rest#*|}"
  local base="$OUT/$shape-h$holes-$name"
  local holeflags=()
  if [ "$holes" -gt 0 ]; then holeflags=(--holes "$holes"); fi
  # shellcheck disable=SC2086
  $PY "$tools/scans.py" "$shape" "$base" --points "$POINTS" --seed 5 "${holeflags[@]}" $scanflags >/dev/null
  if [ "$driverflags" = "--drop-normals" ] && [[ "$DRIVER" != *bench_clean* ]]; then
    $PY - "$base.pwn" "$base.nonormals.pwn" <<'PYEOF'
import sys
tok = open(sys.argv[1]).read().split()
n = int(tok[0])
with open(sys.argv[2], 'w') as f:
    f.write('%d\n' % n)
    for i in range(n):
        f.write(' '.join(tok[1 + 3 * i:4 + 3 * i]) + '\n')
    f.write('0 0 0\n' * n)
PYEOF
  fi
}

median_of() {
  $PY -c "
import statistics, sys
rows = [l.split() for l in sys.stdin if l.strip()]
cols = len(rows[0]) if rows else 0
med = lambda i: statistics.median(float(r[i]) for r in rows) if all(r[i] != 'nan' for r in rows) else 'nan'
print(*[med(i) for i in range(cols)])"
}

run_one() {
  local core=$1 shape=$2 holes=$3 scenario=$4
  local name="${scenario%%|*}" rest="${scenario#*|}"
  local driverflags="${rest#*|}"
  local tag="$shape-h$holes-$name" base="$OUT/$shape-h$holes-$name" clean="$OUT/$shape-h$holes-clean"
  local checkholes=()
  if [ "$holes" -gt 0 ]; then checkholes=(--holes "$base.holes.json"); fi
  local vin="$base.pwn" vflags="$driverflags"
  if [ "$driverflags" = "--drop-normals" ] && [[ "$DRIVER" != *bench_clean* ]]; then vin="$base.nonormals.pwn" vflags=""; fi
  # The road's time and peak are medians of REPEAT runs: single runs on a
  # shared machine jump by 2x. The time check compares two scans, so each
  # run of a scan other than the clean one follows a run of the clean scan
  # on the same core, and the check takes the median of those pairs'
  # ratios: load that comes and goes between two jobs then counts for both.
  local runs=() ratios=() k t c
  for ((k = 0; k < REPEAT; ++k)); do
    if [ "$name" != clean ]; then
      c=$(timed "$core" "$base.pair.log" $DRIVER "$clean.pwn" "$base.pair.raw" --depth "$DEPTH")
    fi
    # shellcheck disable=SC2086
    t=$(timed "$core" "$base.vox.log" $DRIVER "$vin" "$base.vox.raw" --depth "$DEPTH" $vflags)
    runs+=("$t")
    if [ "$name" != clean ]; then ratios+=("$($PY -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(a / b if b > 0 else 'nan')" "${t##* }" "${c##* }")"); fi
  done
  rm -f "$base.pair.raw"
  read -r vt vm vu < <(printf '%s\n' "${runs[@]}" | median_of)
  local vr=nan
  if [ "$name" != clean ]; then vr=$(printf '%s\n' "${ratios[@]}" | median_of); fi
  local vc pc
  vc=$(taskset -c "$core" "$tools/meshcheck" "$base.vox.raw" --ref "$base.ref.off" "${checkholes[@]}" 2>/dev/null || echo '{}')
  # shellcheck disable=SC2086
  read -r pt pm pu < <(timed "$core" "$base.poisson.log" $PY "$OUT/poisson.py" "$base.pwn" "$base.poisson.ply" "$DEPTH" $driverflags)
  pc=$(taskset -c "$core" "$tools/meshcheck" "$base.poisson.ply" --ref "$base.ref.off" "${checkholes[@]}" 2>/dev/null || echo '{}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$shape" "$holes" "$name" "$vt" "$vm" "$vc" "$pt" "$pm" "$pc" "$tag" "$vu" "$pu" "$vr" \
    >"$base.row"
}

jobs_list=()
for shape in $SHAPES; do
  for holes in $HOLES; do
    for scenario in "${scenarios[@]}"; do
      if [ "$SCANS" != all ] && [[ " $SCANS " != *" ${scenario%%|*} "* ]]; then continue; fi
      jobs_list+=("$shape|$holes|$scenario")
    done
  done
done

read -r -a cores <<<"$CORES"
# Every scan first (each scan's runs need its clean scan), then the runs.
running=0
i=0
for job in "${jobs_list[@]}"; do
  shape="${job%%|*}"; rest="${job#*|}"; holes="${rest%%|*}"; scenario="${rest#*|}"
  make_scan "$shape" "$holes" "$scenario" &
  i=$((i + 1)); running=$((running + 1))
  if [ "$running" -ge "${#cores[@]}" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
for job in "${jobs_list[@]}"; do
  shape="${job%%|*}"; rest="${job#*|}"; holes="${rest%%|*}"
  [ -e "$OUT/$shape-h$holes-clean.pwn" ] || make_scan "$shape" "$holes" "clean||"
done
running=0
i=0
for job in "${jobs_list[@]}"; do
  core=${cores[$((i % ${#cores[@]}))]}
  shape="${job%%|*}"; rest="${job#*|}"; holes="${rest%%|*}"; scenario="${rest#*|}"
  run_one "$core" "$shape" "$holes" "$scenario" &
  i=$((i + 1)); running=$((running + 1))
  if [ "$running" -ge "${#cores[@]}" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

echo "# depth $DEPTH, $POINTS points, seed 5; driver: $DRIVER; machine shared, jobs pinned to cores $CORES"
$PY - "$OUT" "$SHAPES" <<'EOF'
import glob, json, sys
out, shapes = sys.argv[1], sys.argv[2].split()
rows = []
for path in glob.glob(out + '/*.row'):
    f = open(path).read().rstrip('\n').split('\t')
    rows.append(f + ['nan'] * (13 - len(f)))  # rows of an older run carry no CPU times or paired ratio
order = {s: i for i, s in enumerate(shapes)}
names = ['clean', 'noise-0.002', 'noise-0.005', 'noise-0.01', 'flip-1%', 'flip-5%', 'outliers-0.5%',
         'outliers-2%', 'all-three', 'unoriented-0.005']
rows.sort(key=lambda f: (order.get(f[0], 99), int(f[1]), names.index(f[2]) if f[2] in names else 99))
def cell(j, key, fmt):
    v = j.get(key)
    return '-' if v is None else fmt % v
print('| shape | holes | scan | tool | triangles | open edges | non-manifold | components | rms | hole cov | hole rms | time s | cpu s | peak MB | cpu / clean |')
print('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|')
for f in rows:
    for tool, t, m, js, u in (('voxmend', f[3], f[4], f[5], f[10]), ('poisson', f[6], f[7], f[8], f[11])):
        try:
            j = json.loads(js)
        except ValueError:
            j = {}
        mb = '-' if m == 'nan' else '%.0f' % (float(m) / 1024)
        ratio = '-' if tool != 'voxmend' or f[12] == 'nan' else '%.2f' % float(f[12])
        print('| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |' % (
            f[0], f[1], f[2], tool, cell(j, 'triangles', '%d'), cell(j, 'boundary_edges', '%d'),
            cell(j, 'nonmanifold_edges', '%d'), cell(j, 'components', '%d'), cell(j, 'rms', '%.6f'),
            cell(j, 'hole_cov', '%.3f'), cell(j, 'hole_rms', '%.6f'), t, '%.2f' % float(u), mb, ratio))

# The checks every scan must meet: closed, manifold, as many pieces as the
# shape has, rms and hole rms no worse than Poisson's, triangles and time
# within 1.5x of the clean scan of the same shape and holes.
def load(js):
    try:
        return json.loads(js)
    except ValueError:
        return {}
def num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return float('nan')
clean = {(f[0], f[1]): f for f in rows if f[2] == 'clean'}
names_checks = ['0 open edges', '0 non-manifold edges', 'right number of components', 'rms no worse than Poisson',
                'hole rms no worse than Poisson', 'triangles within 1.5x of clean', 'time within 1.5x of clean',
                'all checks']
met = {c: 0 for c in names_checks}
holed = 0
for f in rows:
    v, p = load(f[5]), load(f[8])
    c = clean.get((f[0], f[1]))
    cv = load(c[5]) if c else {}
    ok = {
        '0 open edges': v.get('boundary_edges') == 0,
        '0 non-manifold edges': v.get('nonmanifold_edges') == 0,
        'right number of components': v.get('components') == (2 if f[0] == 'two-spheres' else 1),
        'rms no worse than Poisson': num(v.get('rms')) <= num(p.get('rms')),
        'triangles within 1.5x of clean': num(v.get('triangles')) <= 1.5 * num(cv.get('triangles')),
        # CPU time: on a shared machine the wall clock also counts the waits for the core.
        # The median ratio to the clean scan's runs paired with this scan's
        # (older rows: the two medians).
        'time within 1.5x of clean': num(f[12]) <= 1.5 if f[2] != 'clean' and f[12] != 'nan' else (
            c is not None and num(f[10]) <= 1.5 * num(c[10])),
    }
    if int(f[1]) > 0:
        holed += 1
        ok['hole rms no worse than Poisson'] = num(v.get('hole_rms')) <= num(p.get('hole_rms'))
    for k, good in ok.items():
        met[k] += bool(good)
    met['all checks'] += all(ok.values())
print()
print('| check | scans meeting it (of %d) |' % len(rows))
print('|---|---|')
for k in names_checks:
    print('| %s | %d%s |' % (k, met[k], ' of %d' % holed if k.startswith('hole') else ''))
EOF
