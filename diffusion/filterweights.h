#pragma once
// The 3x3x3 vertex filter shared by smoothing, rim detection and hole filling:
// the weight layout, the dialog's presets and the 4x4x4 vertex block indexing.
// Weight n belongs to the vertex offset (dx, dy, dz), x fastest, n = 13 centre.

#include "distancefield/octree.h"

// Index of the filter weight for the vertex offset (dx, dy, dz) in {-1, 0, 1}^3.
inline int filterWeightIndex(int dx, int dy, int dz) { return (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1); }

// Entry of a VertexBlock for block vertex (a, b, c), each 0..3.
inline int vertexBlockIndex(int a, int b, int c) { return a + 4 * b + 16 * c; }

// Entry of a VertexBlock holding corner k (octant order) of the block's cell.
inline int cornerBlockIndex(int k) { return vertexBlockIndex(1 + (k & 1), 1 + ((k >> 1) & 1), 1 + ((k >> 2) & 1)); }

struct FilterPreset {
  const char* name;  // the text shown in the filter selector
  int weights[27];
};

// In the selector's order; the first matches the form's initial cell texts.
constexpr FilterPreset FilterPresets[4] = {
    {"3x3x3 box", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"7-part plus", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"Gaussian I", {1, 2, 1, 2, 4, 2, 1, 2, 1, 2, 4, 2, 4, 8, 4, 2, 4, 2, 1, 2, 1, 2, 4, 2, 1, 2, 1}},
    {"Gaussian II", {1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 4, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1}},
};
