#pragma once
// Small hand-built octrees for the octree tests.

#include "distancefield/octree.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace treebuilder {

// An initialised octree with a leaf root (level 15) and a descriptor pool.
inline std::unique_ptr<Octree> make(int depth, float halfSize = 1.0f, Vector3D centre = Vector3D()) {
  auto t = std::make_unique<Octree>();
  t->initialise(16);
  t->depth = depth;
  t->halfSize = halfSize;
  t->centre = centre;
  t->cellSize[0] = 2.0f * halfSize;
  for (int i = 1; i < 16; ++i) t->cellSize[i] = t->cellSize[i - 1] * 0.5f;
  t->root = new OctreeNode;
  t->root->level = static_cast<int16_t>(t->rootLevel);
  t->descriptorPool = new NodeStack(32, true);
  return t;
}

// Subdivides node and, while want(child) says so, its descendants; leaves at
// the octree's depth become FinestLeaf, others CoarseLeaf.
inline void subdivide(Octree& t, OctreeNode* node, const std::function<bool(const OctreeNode*)>& want) {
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
// all cells meeting at a point share it; value(x, y, z) takes vertex codes.
inline void fillCorners(Octree& t, const std::function<float(uint32_t, uint32_t, uint32_t)>& value) {
  std::map<uint64_t, std::pair<float*, float*>> byPoint;
  forEach(t.root, [&](OctreeNode* n) {
    const uint32_t size = 1u << n->level;
    for (int c = 0; c < 8; ++c) {
      const uint32_t cx = n->x + ((c & 1) ? size : 0), cy = n->y + ((c & 2) ? size : 0), cz = n->z + ((c & 4) ? size : 0);
      const uint64_t key = (uint64_t(cx) << 40) | (uint64_t(cy) << 20) | cz;
      auto it = byPoint.find(key);
      if (it == byPoint.end()) {
        const float v = value(cx, cy, cz);
        it = byPoint.emplace(key, std::make_pair(t.allocateCorner(v), t.allocateCorner(v))).first;
      }
      n->cornerValues[c] = it->second.first;
      n->nextCornerValues[c] = it->second.second;
    }
    n->complete = 1;
  });
}

}  // namespace treebuilder
