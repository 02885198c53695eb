#!/usr/bin/python3
"""Screened Poisson of the benchmark peer on a .pwn scan, reading and writing
included: poisson_peer.py IN.pwn OUT.ply DEPTH THREADS"""
import sys
import warnings

import numpy as np
import open3d as o3d


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    src, out, depth, threads = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # Parsed straight into one array: no Python object per number.
    with open(src, "rb") as f:
        values = np.fromstring(f.read(), dtype=np.float64, sep=" ")
    n = int(values[0])
    data = values[1:1 + 6 * n]
    cloud = o3d.geometry.PointCloud()
    cloud.points = o3d.utility.Vector3dVector(data[:3 * n].reshape(n, 3))
    cloud.normals = o3d.utility.Vector3dVector(data[3 * n:].reshape(n, 3))
    mesh, _ = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(cloud, depth=depth, n_threads=threads)
    o3d.io.write_triangle_mesh(out, mesh)
    print(f"{len(mesh.triangles)} triangles")


if __name__ == "__main__":
    main()
