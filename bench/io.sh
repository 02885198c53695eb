#!/usr/bin/env bash
# Read and write speeds of each point and mesh format (MB/s of file bytes,
# median of RUNS) for a cloud of POINTS points and a mesh of about as many
# vertices: the library's readers and writers, then Open3D's on the same
# files in the same run, both pinned to the same core.
#   bash bench/io.sh [BUILD_DIR] [POINTS] [RUNS] [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
points=${2:-1000000}
runs=${3:-5}
core=${4:-12}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ninja -C "$build" bench/bench_io >/dev/null

ours=$(QT_QPA_PLATFORM=offscreen taskset -c "$core" "$build/bench/bench_io" "$dir" "$points" "$runs")
peer=$(taskset -c "$core" /usr/bin/python3 - "$dir" "$runs" <<'PY'
import os, statistics, sys, time
import open3d as o3d
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
d, runs = sys.argv[1], int(sys.argv[2])
def timed(f):
    t = []
    for _ in range(runs):
        t0 = time.perf_counter(); f(); t.append(time.perf_counter() - t0)
    return statistics.median(t)
def show(what, fmt, path, seconds):
    size = os.path.getsize(path)
    print(f"open3d {what} {fmt} {size / 1e6 / seconds:.1f} {size} {seconds:.4f}", flush=True)
cloud = None
for fmt, name in (("ply-binary", "cloud.ply"), ("ply-ascii", "cloud_ascii.ply"), ("xyzn", "cloud.xyzn")):
    p = os.path.join(d, name)
    def read():
        global cloud
        cloud = o3d.io.read_point_cloud(p)
        assert len(cloud.points) > 0, p
    show("read-points", fmt, p, timed(read))
src = o3d.io.read_point_cloud(os.path.join(d, "cloud.ply"))
for fmt, name in (("ply-binary", "o3d_cloud.ply"), ("xyzn", "o3d_cloud.xyzn")):
    p = os.path.join(d, name)
    show("write-points", fmt, p, timed(lambda: o3d.io.write_point_cloud(p, src)))
mesh = o3d.io.read_triangle_mesh(os.path.join(d, "mesh.ply"))
for ext in ("ply", "obj", "stl", "off"):
    p = os.path.join(d, "o3d_mesh." + ext)
    if ext == "stl":
        mesh.compute_triangle_normals()
    show("write-mesh", ext, p, timed(lambda: o3d.io.write_triangle_mesh(p, mesh)))
    q = os.path.join(d, "mesh." + ext)  # the file our writer made
    def readm():
        m = o3d.io.read_triangle_mesh(q)
        assert len(m.triangles) > 0, q
    show("read-mesh", ext, q, timed(readm))
PY
)
echo "== io: $points points, median of $runs runs, core $core (the machine is shared: figures vary)"
printf '%s\n' "$ours" | grep -v '^ours' || true
printf '%-13s %-11s %12s %12s %14s\n' what format "ours MB/s" "Open3D MB/s" "time ratio"
printf '%s\n%s\n' "$ours" "$peer" | awk '
  $1 == "ours"   { key = $2 " " $3; o[key] = $4; os[key] = $6; order[++n] = key }
  $1 == "open3d" { key = $2 " " $3; p[key] = $4; ps[key] = $6 }
  END {
    for (i = 1; i <= n; ++i) {
      k = order[i]; split(k, w, " ")
      if (k in p) printf "%-13s %-11s %12.1f %12.1f %10.2fx\n", w[1], w[2], o[k], p[k], ps[k] / os[k]
      else        printf "%-13s %-11s %12.1f %12s %14s\n", w[1], w[2], o[k], "-", "-"
    }
  }'
echo "time ratio = Open3D seconds / ours for the same cloud or mesh (above 1: ours faster)"
echo "Open3D reads no .pwn and no vertex-only OBJ or OFF, and writes no .pwn or .raw: those rows have no peer"
