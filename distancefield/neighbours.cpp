// The 26 neighbours of a cell, found from its location codes and the parent
// and child links alone: one walk up per face step, one walk down per entry.

#include "distancefield/octree.h"

const int CornerSharingNeighbours[8][7] = {
    {0, 1, 3, 4, 9, 10, 12},     {1, 2, 4, 5, 10, 11, 13},    {3, 4, 6, 7, 12, 14, 15},
    {4, 5, 7, 8, 13, 15, 16},    {9, 10, 12, 17, 18, 20, 21}, {10, 11, 13, 18, 19, 21, 22},
    {12, 14, 15, 20, 21, 23, 24}, {13, 15, 16, 21, 22, 24, 25},
};

const int CornerSharingCorners[8][7] = {
    {7, 6, 5, 4, 3, 2, 1}, {7, 6, 5, 4, 3, 2, 0}, {7, 6, 5, 4, 3, 1, 0}, {7, 6, 5, 4, 2, 1, 0},
    {7, 6, 5, 3, 2, 1, 0}, {7, 6, 4, 3, 2, 1, 0}, {7, 5, 4, 3, 2, 1, 0}, {6, 5, 4, 3, 2, 1, 0},
};

OctreeNode** OctreeNode::getNeighbours(const Octree& t) {
  OctreeNode** result = new OctreeNode*[26];
  const uint32_t range = 1u << t.rootLevel;
  const uint32_t size = 1u << level;
  const uint32_t own[3] = {x, y, z};

  // Per axis, side 0 = -1 step, side 1 = +1 step: the neighbour code and the
  // smallest ancestor that contains both codes (null when out of range).
  uint32_t stepCode[3][2];
  OctreeNode* ancestor[3][2];
  for (int a = 0; a < 3; ++a) {
    for (int s = 0; s < 2; ++s) {
      const bool outside = s == 0 ? own[a] == 0 : own[a] + size >= range;
      if (outside) {
        ancestor[a][s] = nullptr;
        stepCode[a][s] = own[a];
        continue;
      }
      const uint32_t n = s == 0 ? own[a] - 1 : own[a] + size;
      OctreeNode* node = this;
      while (node->parent && ((own[a] ^ n) >> node->level) != 0) node = node->parent;
      stepCode[a][s] = n;
      ancestor[a][s] = node;
    }
  }

  int index = 0;
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const int d[3] = {dx, dy, dz};
        uint32_t code[3];
        OctreeNode* start = nullptr;
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a) {
          if (d[a] == 0) {
            code[a] = own[a];
            continue;
          }
          const int s = d[a] > 0 ? 1 : 0;
          OctreeNode* anc = ancestor[a][s];
          if (!anc) {
            inside = false;
            break;
          }
          code[a] = stepCode[a][s];
          if (!start || anc->level > start->level) start = anc;
        }
        if (!inside) {
          result[index++] = nullptr;
          continue;
        }
        OctreeNode* node = start;
        while (node->children && node->level > level) {
          const int bit = node->level - 1;
          const int octant =
              ((code[0] >> bit) & 1u) | (((code[1] >> bit) & 1u) << 1) | (((code[2] >> bit) & 1u) << 2);
          node = node->children[octant];
        }
        result[index++] = node;
      }
    }
  }
  return result;
}

OctreeNode** OctreeNode::getSameLevelNeighbours(const Octree& t) {
  OctreeNode** result = getNeighbours(t);
  for (int i = 0; i < 26; ++i)
    if (result[i] && result[i]->level != level) result[i] = nullptr;
  return result;
}
