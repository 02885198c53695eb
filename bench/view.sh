#!/usr/bin/env bash
# View benchmark under Xvfb (Mesa's software renderer): the host's frame
# times and open-to-first-frame against Open3D's visualizer on the same
# display, the same cores, the same clouds. Three alternating rounds, medians.
# The peer's "pwn" rows read the same points as .xyzn text (it has no .pwn reader).
# Usage: bench/view.sh [BUILD_DIR] [CORES]   (defaults: build, 12,13)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cores=${2:-12,13}
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same 1M-point sphere for both: binary PLY (read by both), and as text
# .pwn for the host and .xyzn for the peer.
$py - "$work" <<'PY'
import sys, numpy as np
n = 1000000
i = np.arange(n); z = 1 - (2 * i + 1) / n; r = np.sqrt(1 - z * z); phi = 3.883222077450933 * i
P = np.stack([r * np.cos(phi), r * np.sin(phi), z], 1)
with open(sys.argv[1] + "/cloud.pwn", "w") as f:
    f.write("%d\n" % n); np.savetxt(f, P, fmt="%g"); np.savetxt(f, P, fmt="%g")
np.savetxt(sys.argv[1] + "/cloud.xyzn", np.hstack([P, P]), fmt="%g")
import open3d as o3d
pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(P)); pc.normals = o3d.utility.Vector3dVector(P)
o3d.io.write_point_cloud(sys.argv[1] + "/cloud.ply", pc, write_ascii=False)
PY

cat > "$work/peer.py" <<'PY'
import sys, time, numpy as np, open3d as o3d
frames = int(sys.argv[2])
vis = o3d.visualization.Visualizer()
vis.create_window(width=836, height=650, visible=True)
vis.get_render_option().point_size = 2.0
def median(v): return sorted(v)[len(v) // 2]
def run(name):
    vis.reset_view_point(True)
    t0 = time.perf_counter(); vis.poll_events(); vis.update_renderer(); vis.capture_screen_float_buffer(True)
    first = time.perf_counter() - t0
    ts = []
    for _ in range(frames):
        vis.get_view_control().rotate(3.0, 0.0)
        t0 = time.perf_counter(); vis.poll_events(); vis.update_renderer(); vis.capture_screen_float_buffer(True)
        ts.append(time.perf_counter() - t0)
    print("%s_first_ms %.1f\n%s_grab_ms %.2f" % (name, first * 1e3, name, median(ts) * 1e3), flush=True)
for n, tag in ((100000, "100k"), (1000000, "1M")):
    i = np.arange(n); z = 1 - (2 * i + 1) / n; r = np.sqrt(1 - z * z); phi = 3.883222077450933 * i
    P = np.stack([r * np.cos(phi), r * np.sin(phi), z], 1)
    pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(P)); pc.normals = o3d.utility.Vector3dVector(P)
    vis.add_geometry(pc); run("points_" + tag); vis.remove_geometry(pc)
rings = int((1000000 / 2) ** 0.5)
theta = np.pi * np.arange(rings + 1) / rings; ph = 2 * np.pi * np.arange(rings) / rings
T, F = np.meshgrid(theta, ph, indexing="ij")
V = np.stack([np.sin(T) * np.cos(F), np.sin(T) * np.sin(F), np.cos(T)], -1).reshape(-1, 3)
a = (np.arange(rings)[:, None] * rings + np.arange(rings)[None, :]).ravel()
b = (np.arange(rings)[:, None] * rings + (np.arange(rings)[None, :] + 1) % rings).ravel()
c, d = a + rings, b + rings
tris = np.concatenate([np.stack([a, c, d], 1), np.stack([a, d, b], 1)])
mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(V), o3d.utility.Vector3iVector(tris))
mesh.compute_vertex_normals()
vis.add_geometry(mesh); run("mesh_1M"); vis.remove_geometry(mesh)
for tag, name in (("ply", "cloud.ply"), ("pwn", "cloud.xyzn")):
    t0 = time.perf_counter()
    pc = o3d.io.read_point_cloud(sys.argv[1] + "/" + name)
    read = time.perf_counter() - t0
    vis.add_geometry(pc); vis.poll_events(); vis.update_renderer(); vis.capture_screen_float_buffer(True)
    total = time.perf_counter() - t0
    vis.remove_geometry(pc)
    print("open_%s_points %d\nopen_%s_read_ms %.0f\nopen_%s_first_frame_ms %.0f" % (tag, len(pc.points), tag, read * 1e3, tag, total * 1e3), flush=True)
PY

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
for round in 1 2 3; do
  taskset -c "$cores" "${xvfb[@]}" "$build/bench/bench_bench_view" --frames 9 --open "$work/cloud.ply" --open "$work/cloud.pwn" 2>/dev/null \
    > "$work/host.$round"
  taskset -c "$cores" "${xvfb[@]}" $py "$work/peer.py" "$work" 9 2>/dev/null > "$work/peer.$round"
done

$py - "$work" <<'PY'
import sys, glob, statistics
def load(kind):
    runs = []
    for f in sorted(glob.glob(sys.argv[1] + "/%s.*" % kind)):
        d = {}
        for line in open(f):
            k, _, v = line.strip().partition(" ")
            d[k] = v
        runs.append(d)
    return runs
host, peer = load("host"), load("peer")
def med(runs, k):
    vals = [float(r[k]) for r in runs if k in r]
    return statistics.median(vals) if vals else None
print("renderer:", host[0].get("renderer", "?").replace("_", " "), "| view", host[0].get("view_pixels"))
print("%-22s %10s %10s %8s" % ("figure (median of 3)", "host", "Open3D", "ratio"))
keys = [k for k in host[0] if k.endswith("_ms")]
for k in keys:
    h, p = med(host, k), med(peer, k)
    ratio = "%.2f" % (h / p) if p else "-"
    print("%-22s %10.1f %10s %8s" % (k, h, "%.1f" % p if p is not None else "-", ratio))
PY
