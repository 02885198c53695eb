/*
 * Answers point queries from the corner values of octree cells and keeps no state between calls. A
 * world point is taken to its leaf by locateWorld, and the leaf's eight corners give a value or a
 * unit gradient by trilinear interpolation. hasDefinedCorners has to pass before a cell's values
 * are read, because the reading itself dereferences the corner pointers unchecked. The neighbour
 * search works on integer location codes and tree links alone, and leafVariation joins both halves
 * by comparing gradients across faces.
 */
#include "reconstruction/fieldqueries.h"

#include <cmath>
#include <cstdint>

namespace {

float value(const OctreeNode& cell, int corner) { return *cell.cornerValue(corner); }

// Gradient of the trilinear interpolant in local coordinates t: per axis,
// the interpolant on the far face minus that on the near face.
Vector3D gradient(const OctreeNode& cell, const float t[3]) {
  float c[8];
  for (int k = 0; k < 8; ++k) c[k] = value(cell, k);
  const float tx = t[0], ty = t[1], tz = t[2];
  const float sx = 1.0f - tx, sy = 1.0f - ty, sz = 1.0f - tz;
  // Corner bits 0, 1 and 2 stand for x, y and z, so the pairs differ by 1 along x, 2 along y and 4
  // along z. The edge length is left out, as normalising removes it.
  Vector3D n(sy * sz * (c[1] - c[0]) + ty * sz * (c[3] - c[2]) + sy * tz * (c[5] - c[4]) + ty * tz * (c[7] - c[6]),
             sx * sz * (c[2] - c[0]) + tx * sz * (c[3] - c[1]) + sx * tz * (c[6] - c[4]) + tx * tz * (c[7] - c[5]),
             sx * sy * (c[4] - c[0]) + tx * sy * (c[5] - c[1]) + sx * ty * (c[6] - c[2]) + tx * ty * (c[7] - c[3]));
  const float len = n.getLength();
  if (len != 0.0f) n = n / len;
  return n;
}

bool locateWorld(Octree& octree, const Vector3D& p, CellDescriptor& out) {
  const Vector3D n = octree.toNormalised(p);
  const float q[3] = {n.x, n.y, n.z};
  return octree.locate(q, out) && out.node;
}

}  // namespace

OctreeNode* findFaceNeighbour(OctreeNode* cell, FaceDirection direction, int rootLevel, bool sameLevel) {
  if (!cell) return nullptr;
  const int axis = direction / 2;
  const bool plus = direction % 2 == 1;
  const int64_t own[3] = {cell->x, cell->y, cell->z};
  const int64_t step = int64_t(1) << cell->level;
  // Plus takes the first code past the cell, minus the last one before it: a level 2 cell at 4
  // asks for 8 or 3. Signed 64-bit values let a step below 0 show as -1 instead of wrapping.
  const int64_t code = plus ? own[axis] + step : own[axis] - 1;
  if (code < 0 || code >= (int64_t(1) << rootLevel)) return nullptr;

  // Up to the smallest ancestor whose span holds both codes.
  OctreeNode* node = cell;
  int climbed = 0;
  // Codes inside one node of level L agree in the bits from L up. From 4 to 3 the differing bits
  // are 7, so the climb goes on to level 3.
  while (node->parent() && ((own[axis] ^ code) >> node->level) != 0) {
    node = node->parent();
    ++climbed;
  }
  int64_t target[3] = {own[0], own[1], own[2]};
  target[axis] = code;
  // At most as many steps down as up, so the result is not finer than the cell; a childless node
  // ends the descent early at a coarser one.
  for (; climbed > 0 && node->children; --climbed) {
    const int bit = node->level - 1;
    const int octant =
        int((target[0] >> bit) & 1) | (int((target[1] >> bit) & 1) << 1) | (int((target[2] >> bit) & 1) << 2);
    node = node->children[octant];
  }
  if (sameLevel && node->level != cell->level) return nullptr;
  return node;
}

bool hasDefinedCorners(const OctreeNode& cell) {
  // Not a number or infinite is no more a distance than the undefined value.
  for (const float* v : cell.cornerValues())
    if (!v || *v == UndefinedValue || !std::isfinite(*v)) return false;
  return true;
}

Vector3D trilinearNormal(const OctreeNode& cell, const Vector3D& offset, float size) {
  const float t[3] = {offset.x / size, offset.y / size, offset.z / size};
  return gradient(cell, t);
}

OctreeNode* leafAt(Octree& octree, const Vector3D& p) {
  CellDescriptor d;
  return locateWorld(octree, p, d) ? d.node : nullptr;
}

float cellVariation(Octree& octree, const Vector3D& p) { return leafVariation(octree, leafAt(octree, p)); }

float leafVariation(const Octree& octree, OctreeNode* cell) {
  if (!cell || !hasDefinedCorners(*cell)) return 0.0f;
  const int depth = octree.rootLevel - cell->level;
  if (depth < 0 || depth > 15) return 0.0f;
  const float size = octree.cellSize[depth];
  const Vector3D centre(0.5f * size, 0.5f * size, 0.5f * size);
  const Vector3D a = trilinearNormal(*cell, centre, size);
  static constexpr FaceDirection order[6] = {MinusX, PlusX, MinusY, PlusY, PlusZ, MinusZ};
  float sum = 0.0f;
  int count = 0;
  for (FaceDirection dir : order) {
    const OctreeNode* nb = findFaceNeighbour(cell, dir, octree.rootLevel, true);
    // A neighbour holding the undefined value has no meaningful normal.
    if (!nb || !nb->complete || !hasDefinedCorners(*nb)) continue;
    const Vector3D b = trilinearNormal(*nb, centre, size);
    // The absolute value makes opposite normals count as parallel: 60 and 120 degrees apart both
    // add 0.5.
    sum += 1.0f - std::fabs(Vector3D::dotProduct(a, b));
    ++count;
  }
  return count > 0 ? sum / count : 0.0f;
}

bool projectOntoSurface(Octree& octree, Vector3D& p, Vector3D& normal) {
  CellDescriptor d;
  if (!locateWorld(octree, p, d)) return false;
  const OctreeNode& cell = *d.node;
  if (octree.rootLevel - cell.level != octree.depth || !hasDefinedCorners(cell)) return false;
  const float size = octree.cellSize[octree.depth];
  const Vector3D minCorner = octree.vertexPosition(cell.x, cell.y, cell.z);
  const float t[3] = {(p.x - minCorner.x) / size, (p.y - minCorner.y) / size, (p.z - minCorner.z) / size};
  float f = 0.0f;
  for (int k = 0; k < 8; ++k)
    f += value(cell, k) * ((k & 1) ? t[0] : 1.0f - t[0]) * ((k & 2) ? t[1] : 1.0f - t[1]) *
         ((k & 4) ? t[2] : 1.0f - t[2]);
  const Vector3D n = gradient(cell, t);
  normal = n;
  // With a vanishing gradient n is zero, so p stays put and the call still succeeds.
  p = p - n * f;
  return true;
}
