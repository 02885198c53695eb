#pragma once
// The 3x3x3 vertex filter that smoothing and hole filling apply: its weights
// and the evaluation at one corner of a finest cell.

#include "distancefield/narrowband.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

// Weight n belongs to the vertex offset (n % 3 - 1, n / 3 % 3 - 1, n / 9 - 1),
// x fastest, n = 13 the vertex itself. Each weight -1000..1000; a filter
// whose weights are all 0 filters nothing.
using FilterWeights = std::array<int32_t, 27>;

// The 3x3x3 box: every weight 1.
inline FilterWeights boxFilterWeights() {
  FilterWeights w;
  w.fill(1);
  return w;
}

// False with *error naming the first weight outside -1000..1000.
bool checkFilterWeights(const FilterWeights& weights, QString* error = nullptr);

struct BlockCells;

// The block of vertex values around a finest cell of octree; probe takes
// the last point location's leaf.
VertexBlock gatherVertexBlock(const Octree& octree, OctreeNode* cell, CellDescriptor& probe);

// The weighted mean of the defined taps around corner (octant order) of the
// block's cell, normalised by the weights that contribute. False when no
// tap with a non-zero weight is defined, or those weights sum to 0.
bool filterVertex(const int32_t weights[27], const VertexBlock& block, int corner, float& value);

// Passes over fewer cells than this stay on the calling thread: starting the
// threads would cost about what they save.
constexpr size_t MinThreadedCells = 32768;

// One filter pass over cells, in their order: every corner's filtered value,
// from the current values, goes to its second value; a corner that several
// cells share keeps the value of the last of them that gives one, as in a
// walk over the cells one by one. blocks: the cells' block cells in the same
// order, or null to find them here. On resolveThreads(threads) threads (one
// below MinThreadedCells cells), with the same values at every count.
void filterPass(const Octree& octree, const NodeSet& cells, const BlockCells* blocks, const int32_t weights[27],
                int threads = 0);
