#pragma once
// Deterministic sample grids for the grid file tests and the fuzz corpus.

#include "tests/common/shapes.h"
#include "tests/octree/treebuilder.h"

#include <QString>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace gridsamples {

// A randomly refined grid (seeded) with sphere distances at the corners,
// mixed states and flags, and a band of three finest cells.
inline std::unique_ptr<Octree> adaptive(int depth, uint64_t seed, double refine = 0.45) {
  auto t = treebuilder::make(depth, 1.5f, Vector3D(0.5f, -0.25f, 2.0f));
  t->boxMin = Vector3D(-0.5f, -1.0f, 1.25f);
  t->boxMax = Vector3D(1.5f, 0.5f, 2.75f);
  t->narrowBandDistance = 3.0f * t->cellSize[depth];
  shapes::Random rnd(seed);
  treebuilder::subdivide(*t, t->root, [&](const OctreeNode* n) { return n->level == 15 || rnd.uniform() < refine; });
  const Octree& tree = *t;
  treebuilder::fillCorners(*t, [&](uint32_t x, uint32_t y, uint32_t z) {
    const Vector3D p = tree.toWorld(Vector3D(x / 32768.0f, y / 32768.0f, z / 32768.0f));
    const float d = (p - tree.centre).getLength() - 1.0f;
    return std::fabs(d) > 1.2f ? UndefinedValue : d;
  });
  treebuilder::forEach(t->root, [&](OctreeNode* n) {
    n->boundary = rnd.uniform() < 0.2 ? 1 : 0;
    n->complete = rnd.uniform() < 0.9 ? 1 : 0;
  });
  return t;
}

// Small valid files for the fuzzer to start from.
inline std::vector<std::pair<QString, std::unique_ptr<Octree>>> corpus() {
  std::vector<std::pair<QString, std::unique_ptr<Octree>>> out;
  auto leaf = treebuilder::make(4, 0.5f);
  leaf->root->state = CoarseLeaf;  // a leaf above the finest depth
  treebuilder::fillCorners(*leaf, [](uint32_t x, uint32_t, uint32_t) { return x / 32768.0f - 0.5f; });
  out.emplace_back("leafroot.grd", std::move(leaf));
  out.emplace_back("sparse4.grd", adaptive(4, 1, 0.08));
  out.emplace_back("sparse6.grd", adaptive(6, 2, 0.05));
  auto holed = adaptive(5, 3, 0.06);
  OctreeNode* n = holed->root;
  while (n->children) n = n->children[3];
  n->setCorner(0, NoCorner);
  out.emplace_back("nullcorner5.grd", std::move(holed));
  return out;
}

}  // namespace gridsamples
