#pragma once
// Looking into a finished grid from outside the algorithms: the finest cell at
// a point, the trilinear field there, and the 4x4x4 vertex block gathered the
// slow way, by a point location for every vertex the 27 cells do not supply.

#include "diffusion/filterweights.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"

namespace fieldprobe {

// The finest leaf at a world point, or null.
inline OctreeNode* finestLeafAt(Octree& t, const Vector3D& world) {
  const Vector3D n = t.toNormalised(world);
  const float p[3] = {n.x, n.y, n.z};
  CellDescriptor d;
  if (!t.locate(p, d) || d.node->level != t.rootLevel - t.depth) return nullptr;
  return d.node;
}

enum FieldResult { Found = 0, NoFinestCell = 1, NotComplete = 2, UndefinedCorner = 3 };

// Trilinear interpolation of the corner values of the complete finest cell
// at a world point; a missing corner counts as undefined.
inline FieldResult fieldAt(Octree& t, const Vector3D& world, float& value) {
  OctreeNode* cell = finestLeafAt(t, world);
  if (!cell) return NoFinestCell;
  if (!cell->complete) return NotComplete;
  Vector3D minCorner;
  cell->getNormalisedPosition(minCorner, t);
  const Vector3D local = (t.toNormalised(world) - minCorner) * (t.codeScale / float(1 << cell->level));
  double v = 0;
  for (int c = 0; c < 8; ++c) {
    if (!cell->cornerValue(c) || isUndefined(*cell->cornerValue(c))) return UndefinedCorner;
    const double wx = (c & 1) ? local.x : 1 - local.x, wy = (c & 2) ? local.y : 1 - local.y,
                 wz = (c & 4) ? local.z : 1 - local.z;
    v += wx * wy * wz * *cell->cornerValue(c);
  }
  value = float(v);
  return Found;
}

// The vertex block without any shortcut: every vertex the 3x3x3 cells do not
// supply is searched by point location in all 8 directions.
inline VertexBlock plainVertexBlock(Octree& t, OctreeNode* cell, CellDescriptor& probe) {
  VertexBlock b;
  for (float& v : b.v) v = UndefinedValue;
  OctreeNode** nb = cell->getSameLevelNeighbours(t);
  for (int k = 0; k < 27; ++k) {
    OctreeNode* c = k == 13 ? cell : nb[k < 13 ? k : k - 1];
    if (!c) continue;
    for (int j = 0; j < 8; ++j) {
      float& e = b.v[vertexBlockIndex(k % 3 + (j & 1), (k / 3) % 3 + ((j >> 1) & 1), k / 9 + (j >> 2))];
      if (isUndefined(e) && c->cornerValue(j)) e = *c->cornerValue(j);
    }
  }
  delete[] nb;
  const int s = 1 << cell->level;
  for (int i = 0; i < 64; ++i) {
    if (!isUndefined(b.v[i])) continue;
    const int vx = cell->x + (i % 4 - 1) * s, vy = cell->y + ((i / 4) % 4 - 1) * s, vz = cell->z + (i / 16 - 1) * s;
    for (int g = 0; g < 8; ++g) {
      const float p[3] = {(vx + ((g & 1) ? s / 2 : -s / 2)) / t.codeScale,
                          (vy + ((g & 2) ? s / 2 : -s / 2)) / t.codeScale,
                          (vz + ((g & 4) ? s / 2 : -s / 2)) / t.codeScale};
      if (!t.locate(p, probe) || probe.node->level != cell->level) continue;
      if (probe.node->cornerValue(7 - g)) b.v[i] = *probe.node->cornerValue(7 - g);
      break;
    }
  }
  return b;
}

}  // namespace fieldprobe
