#!/usr/bin/python3
"""fillbias: where a hole's fill lies against the true surface, hole by hole.

usage: bench/fillbias.py MESH.(raw|off|ply) REF.off HOLES.json [--cell C]

For each removed ball of HOLES.json (scans.py --holes), the mesh's vertices
inside it (the fill) get their signed distance to REF (positive outside:
the sign of the offset along the normal of the nearest REF vertex), and the
REF samples inside it their distance to MESH (meshcheck's hole rms for that
ball alone). Prints per hole: the fill's signed mean, rms, min and max, and
the signed mean in five rings of the ball radius (centre first), as shares
of REF's bounding-box diagonal; with --cell (a finest cell, world units)
also the centre ring in cells. A fill that bulges out is positive at the
centre; a flattened one negative. Needs python3-numpy/scipy and
../shared/tools/meshcheck.py.
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy.spatial import cKDTree

here = os.path.dirname(os.path.abspath(__file__))
for tools in (os.path.join(here, '..', '..', 'shared', 'tools'), os.path.join(here, '..', '..', '..', 'shared', 'tools')):
    if os.path.exists(os.path.join(tools, 'meshcheck.py')):
        sys.path.insert(0, tools)
        break
import meshcheck  # noqa: E402


def vertex_normals(V, F):
    n = np.zeros_like(V)
    face = np.cross(V[F[:, 1]] - V[F[:, 0]], V[F[:, 2]] - V[F[:, 0]])
    for c in range(3):
        np.add.at(n, F[:, c], face)
    return n / np.maximum(np.linalg.norm(n, axis=1), 1e-300)[:, None]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('mesh')
    ap.add_argument('ref')
    ap.add_argument('holes')
    ap.add_argument('--cell', type=float, default=0.0)
    a = ap.parse_args(argv[1:])
    V, _, _ = meshcheck.read_mesh(a.mesh)
    RV, RF, _ = meshcheck.read_mesh(a.ref)
    RN = vertex_normals(RV, RF)
    hj = json.load(open(a.holes))
    diag = float(np.linalg.norm(RV.max(0) - RV.min(0)))
    # Signed offset along the nearest REF vertex's normal: REF is a fine
    # mesh (scans.py), so its vertex spacing bounds the error of the sign.
    _, near = cKDTree(RV).query(V)
    signed = np.einsum('ij,ij->i', V - RV[near], RN[near])
    for h, ball in enumerate(hj['balls']):
        c, rad = np.array(ball['center']), ball['radius']
        dist = np.linalg.norm(V - c, axis=1)
        inside = dist < rad
        one = dict(hj, balls=[ball])
        path = a.holes + '.one-%d.json' % h
        with open(path, 'w') as fh:
            json.dump(one, fh)
        alone = meshcheck.check(a.mesh, a.ref, path)
        os.remove(path)
        if not inside.any():
            print('hole %d: no mesh vertex inside the ball (hole rms %s)' % (h, alone.get('hole_rms')))
            continue
        d = signed[inside] / diag
        t = dist[inside] / rad
        rings = []
        for lo in np.arange(0.0, 1.0, 0.2):
            m = (t >= lo) & (t < lo + 0.2)
            rings.append('%+.5f' % d[m].mean() if m.any() else 'nan')
        cells = ''
        if a.cell > 0:
            m = t < 0.2
            cells = ', centre %+.2f cells' % (d[m].mean() * diag / a.cell) if m.any() else ''
        print('hole %d (radius %.3f of the diagonal): %d vertices, signed mean %+.5f rms %.5f min %+.5f max %+.5f, '
              'hole rms %.5f; rings from the centre %s%s' % (
                  h, rad / diag, inside.sum(), d.mean(), np.sqrt(np.mean(d ** 2)), d.min(), d.max(),
                  alone['hole_rms'], ' '.join(rings), cells))


if __name__ == '__main__':
    main(sys.argv)
