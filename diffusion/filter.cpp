// Gathering the vertex values around a finest cell and evaluating the 3x3x3
// filter at one of its corners.

#include "diffusion/filter.h"

#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"
#include "diffusion/vertexblock.h"
#include "host/parallel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Block entry offset of each filter tap from the tap's centre.
struct TapOffsets {
  int v[27];
  constexpr TapOffsets() : v() {
    for (int n = 0; n < 27; ++n) v[n] = (n % 3 - 1) + 4 * ((n / 3) % 3 - 1) + 16 * (n / 9 - 1);
  }
};
constexpr TapOffsets Taps;

// The leaf holding the code point, found from a nearby node; null outside
// the volume.
const OctreeNode* leafContaining(const OctreeNode* from, int32_t x, int32_t y, int32_t z, int32_t range) {
  if (x < 0 || y < 0 || z < 0 || x >= range || y >= range || z >= range) return nullptr;
  return Octree::leafContaining(from, uint32_t(x), uint32_t(y), uint32_t(z));
}

}  // namespace

bool checkFilterWeights(const FilterWeights& weights, QString* error) {
  for (int n = 0; n < 27; ++n)
    if (weights[size_t(n)] < -1000 || weights[size_t(n)] > 1000)
      return paramcheck::fail(error, QString("filter weight %1 is %2, outside -1000..1000").arg(n).arg(weights[size_t(n)]));
  return true;
}

BlockCells findBlockCells(const Octree&, OctreeNode* cell) {
  BlockCells out;
  OctreeNode* nb[26];
  cell->fillNeighbours(nb);
  for (int k = 0; k < 27; ++k) {
    OctreeNode* c = k == 13 ? cell : nb[k < 13 ? k : k - 1];
    out.cell[k] = c && c->level == cell->level ? c : nullptr;
  }
  return out;
}

VertexBlock gatherVertexBlock(const Octree& octree, OctreeNode* cell, CellDescriptor& probe) {
  return readVertexBlock(octree, findBlockCells(octree, cell), probe);
}

VertexBlock NarrowBand::gatherVertexBlock(OctreeNode* cell, CellDescriptor& probe) const {
  return ::gatherVertexBlock(*octree, cell, probe);
}

VertexBlock readVertexBlock(const Octree& octree, const BlockCells& blockCells, CellDescriptor& probe) {
  VertexBlock block;
  for (float& v : block.v) v = UndefinedValue;
  const OctreeNode* const* cells = blockCells.cell;
  const OctreeNode* cell = cells[13];

  for (int k = 0; k < 27; ++k) {
    const OctreeNode* c = cells[k];
    if (!c) continue;
    const int ex = k % 3, ey = (k / 3) % 3, ez = k / 9;
    for (int j = 0; j < 8; ++j) {
      float& entry = block.v[vertexBlockIndex(ex + (j & 1), ey + ((j >> 1) & 1), ez + ((j >> 2) & 1))];
      // Straight to the arena: the node's own way there goes through its block.
      if (isUndefined(entry) && c->hasCorner(j)) entry = *octree.cornerValue(c->corner(j));
    }
  }

  // Vertices still without a value may belong to a same-level cell beyond the
  // block. The diagonal cells that lie inside the block were already looked
  // at above, so they are answered from `cells` (what locate would find there)
  // and only the cells beyond it cost a point location, started near the cell.
  const int32_t step = int32_t(1) << cell->level;
  const int32_t range = int32_t(1) << octree.rootLevel;
  for (int i = 0; i < 64; ++i) {
    if (!isUndefined(block.v[i])) continue;
    const int a = i & 3, b = (i >> 2) & 3, c = i >> 4;
    const int32_t vx = int32_t(cell->x) + (a - 1) * step;
    const int32_t vy = int32_t(cell->y) + (b - 1) * step;
    const int32_t vz = int32_t(cell->z) + (c - 1) * step;
    for (int g = 0; g < 8; ++g) {
      const int gx = g & 1, gy = (g >> 1) & 1, gz = (g >> 2) & 1;
      // Offset of the diagonal cell from the block's cell, per axis.
      const int ex = a - 2 + gx, ey = b - 2 + gy, ez = c - 2 + gz;
      const OctreeNode* found = nullptr;
      if (ex >= -1 && ex <= 1 && ey >= -1 && ey <= 1 && ez >= -1 && ez <= 1) {
        const OctreeNode* inBlock = cells[(ex + 1) + 3 * (ey + 1) + 9 * (ez + 1)];
        // A missing entry is a coarser leaf or outside the volume; a
        // subdivided same-level cell leads locate further down.
        if (!inBlock || inBlock->children) continue;
        found = inBlock;
      } else {
        const int32_t half = step / 2;
        found = leafContaining(cell, vx + (gx ? half : -half), vy + (gy ? half : -half), vz + (gz ? half : -half),
                               range);
        if (!found || found->level != cell->level) continue;
        probe.node = const_cast<OctreeNode*>(found);
      }
      if (found->cornerValue(7 - g)) block.v[i] = *found->cornerValue(7 - g);
      break;
    }
  }
  return block;
}

bool NarrowBand::filterVertex(const VertexBlock& block, int corner, float& value) const {
  return ::filterVertex(octree->filterWeights, block, corner, value);
}

bool filterVertex(const int32_t weights[27], const VertexBlock& block, int corner, float& value) {
  const float* centre = block.v + cornerBlockIndex(corner);
  int count = 0;
  double sum = 0.0, total = 0.0;
  for (int n = 0; n < 27; ++n) {
    const int w = weights[n];
    if (w == 0) continue;
    const float v = centre[Taps.v[n]];
    if (isUndefined(v)) continue;
    ++count;
    sum += double(v) * w;
    total += w;
  }
  // Weights may cancel when a cell holds a negative number; no value then.
  if (count == 0 || total == 0.0) return false;
  value = static_cast<float>(sum / total);
  return true;
}

void filterPass(const Octree& octree, const NodeSet& cells, const BlockCells* blocks, const int32_t weights[27],
                int threads) {
  const auto first = cells.begin();
  const size_t count = cells.size();
  auto filterCell = [&](size_t i, CellDescriptor& probe, float value[8]) {
    OctreeNode* cell = first[std::ptrdiff_t(i)];
    const VertexBlock block =
        blocks ? readVertexBlock(octree, blocks[i], probe) : gatherVertexBlock(octree, cell, probe);
    uint8_t given = 0;
    for (int j = 0; j < 8; ++j)
      if (cell->nextCornerValue(j) && filterVertex(weights, block, j, value[j])) given |= uint8_t(1u << j);
    return given;
  };
  auto store = [&](size_t i, uint8_t given, const float value[8]) {
    OctreeNode* cell = first[std::ptrdiff_t(i)];
    for (int j = 0; j < 8; ++j)
      if (given & (1u << j)) *cell->nextCornerValue(j) = value[j];
  };
  const int n = count < MinThreadedCells ? 1 : resolveThreads(threads);
  if (n <= 1) {
    CellDescriptor probe;
    for (size_t i = 0; i < count; ++i) {
      float value[8];
      store(i, filterCell(i, probe, value), value);
    }
    return;
  }
  // The filter reads only first values and writes only second ones, so the
  // cells are filtered on threads into a buffer, a stretch at a time, and
  // stored in order.
  constexpr size_t Stretch = 32768;
  struct Result {
    float value[8];
    uint8_t given;
  };
  std::vector<Result> results(std::min(count, Stretch));
  for (size_t begin = 0; begin < count; begin += Stretch) {
    const size_t end = std::min(count, begin + Stretch);
    parallelFor(end - begin, n, 512, [&](size_t b, size_t e, int) {
      CellDescriptor probe;
      for (size_t i = b; i < e; ++i) results[i].given = filterCell(begin + i, probe, results[i].value);
    });
    for (size_t i = begin; i < end; ++i) store(i, results[i - begin].given, results[i - begin].value);
  }
}
