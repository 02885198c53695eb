#pragma once
// Hand-built octrees for tests and benchmarks: a leaf root, subdivision where
// a predicate wants it, and one shared vertex per grid point.

#include "distancefield/octree.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace octreefixture {

using Want = std::function<bool(const OctreeNode*)>;
// Takes the vertex codes of a grid point.
using CodeValue = std::function<float(uint32_t, uint32_t, uint32_t)>;

// An initialised octree with a leaf root (level 15) and a descriptor pool.
inline std::unique_ptr<Octree> make(int depth, float halfSize = 1.0f, Vector3D centre = Vector3D()) {
  auto t = std::make_unique<Octree>();
  t->initialise(16);
  t->depth = depth;
  t->setRootCube(centre, halfSize);
  return t;
}

// Subdivides node and, while want(child) says so, its descendants; leaves at
// the octree's depth become FinestLeaf, others CoarseLeaf.
inline void subdivide(Octree& t, OctreeNode* node, const Want& want) {
  const int depth = t.rootLevel - node->level;
  if (depth >= t.depth || !want(node)) {
    node->state = depth >= t.depth ? FinestLeaf : CoarseLeaf;
    return;
  }
  node->createChildren();
  node->state = Interior;
  if (depth + 1 > t.maxDepthReached) t.maxDepthReached = depth + 1;
  for (int i = 0; i < 8; ++i) subdivide(t, node->children[i], want);
}

inline void subdivideAll(Octree& t) {
  subdivide(t, t.root, [](const OctreeNode*) { return true; });
}

inline void forEach(OctreeNode* n, const std::function<void(OctreeNode*)>& f) {
  f(n);
  if (n->children)
    for (int i = 0; i < 8; ++i) forEach(n->children[i], f);
}

// Gives every corner of every node a value, one float per grid point so that
// all cells meeting at a point share it (with its second value), and marks
// every node complete.
inline void fillCorners(Octree& t, const CodeValue& value) {
  std::unordered_map<uint64_t, uint32_t> byPoint;
  forEach(t.root, [&](OctreeNode* n) {
    const uint32_t size = 1u << n->level;
    for (int c = 0; c < 8; ++c) {
      const uint32_t cx = n->x + ((c & 1) ? size : 0), cy = n->y + ((c & 2) ? size : 0), cz = n->z + ((c & 4) ? size : 0);
      const uint64_t key = (uint64_t(cx) << 40) | (uint64_t(cy) << 20) | cz;
      auto it = byPoint.find(key);
      if (it == byPoint.end()) {
        it = byPoint.emplace(key, t.allocateCorner(value(cx, cy, cz))).first;
      }
      n->setCorner(c, it->second);
    }
    n->complete = 1;
  });
}

}  // namespace octreefixture
