// Hole closing: rims, one height-field patch per hole solved as a thin plate,
// and a thin shell of finest cells carrying the signed distance to the patch.

#include "diffusion/holeclosing.h"

#include "diffusion/filterweights.h"
#include "diffusion/rims.h"
#include "host/parallel.h"

#include <QtGlobal>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <queue>
#include <unordered_map>
#include <utility>

namespace {

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
V3 toV3(const Vector3D& v) { return {v.x, v.y, v.z}; }
Vector3D toVector(V3 v) { return Vector3D(float(v.x), float(v.y), float(v.z)); }

bool definedValue(float v) { return !isUndefined(v) && std::isfinite(v); }

bool definedCorners(const OctreeNode& n) {
  const Octree& tree = n.tree();
  for (int c = 0; c < 8; ++c)
    if (!n.hasCorner(c) || !definedValue(*tree.cornerValue(n.corner(c)))) return false;
  return true;
}

// True when the zero level crosses the cell's face on axis, on its upper
// side when up is 1 (the cell's corners defined).
bool zeroLevelCrosses(const OctreeNode& cell, int axis, int up) {
  int above = 0;
  for (int g = 0; g < 8; ++g)
    if (((g >> axis) & 1) == up && *cell.cornerValue(g) > 0.0f) ++above;
  return above != 0 && above != 4;
}

// World <-> location code, in double so that a scan far from the origin or
// in odd units maps every vertex to the same code.
class Frame {
public:
  explicit Frame(const Octree& t)
      : octree(t),
        finest(t.rootLevel - t.depth),
        step(int32_t(1) << finest),
        range(int32_t(1) << t.rootLevel),
        cell(double(t.halfSize) * 2.0 / std::ldexp(1.0, t.depth)),
        scale(double(t.codeScale) / (2.0 * double(t.halfSize))) {
    low = {double(t.centre.x) - t.halfSize, double(t.centre.y) - t.halfSize, double(t.centre.z) - t.halfSize};
  }

  V3 toCode(V3 p) const { return (p - low) * scale; }
  V3 toWorld(V3 c) const { return low + c * (1.0 / scale); }

  // The leaf holding code point (x, y, z); null outside the root cube.
  const OctreeNode* leafAt(int32_t x, int32_t y, int32_t z) const {
    if (x < 0 || y < 0 || z < 0 || x >= range || y >= range || z >= range) return nullptr;
    return down(octree.root, x, y, z);
  }

  // The same leaf, found from a leaf near the point: up to the first node
  // that holds it, then down: a walk along a line climbs a level or two.
  const OctreeNode* leafFrom(const OctreeNode* near, int32_t x, int32_t y, int32_t z) const {
    if (!near) return leafAt(x, y, z);
    const uint32_t ux = uint32_t(x), uy = uint32_t(y), uz = uint32_t(z);
    const OctreeNode* n = near;
    while (n && !n->contains(ux, uy, uz)) n = n->parent();
    return down(n, x, y, z);
  }

  // From a node that holds the code down to its leaf; the child blocks are
  // taken from this octree's arena directly.
  const OctreeNode* down(const OctreeNode* n, int32_t x, int32_t y, int32_t z) const {
    while (n && n->children) {
      const int b = n->level - 1;
      n = &octree.blockAt(n->children.index)->nodes[((x >> b) & 1) + 2 * ((y >> b) & 1) + 4 * ((z >> b) & 1)];
    }
    return n;
  }

  bool usable(const OctreeNode* n) const {
    return n && n->level == finest && n->state == FinestLeaf && n->complete == 1 && definedCorners(*n);
  }

  // Trilinear value at code point c of a usable cell with these corner values.
  static double trilinear(const OctreeNode& n, const float corner[8], V3 c) {
    const double size = double(int32_t(1) << n.level);
    const double u = (c.x - n.x) / size, v = (c.y - n.y) / size, w = (c.z - n.z) / size;
    double value = 0.0;
    for (int k = 0; k < 8; ++k)
      value += corner[k] * ((k & 1) ? u : 1 - u) * ((k & 2) ? v : 1 - v) * ((k & 4) ? w : 1 - w);
    return value;
  }

  const Octree& octree;
  int finest;
  int32_t step;
  int32_t range;
  double cell;   // finest cell edge, world
  double scale;  // code units per world unit
  V3 low;
};

uint64_t packIndex(int64_t i, int64_t j, int64_t k) {
  return (uint64_t(k) << 40) | (uint64_t(j) << 20) | uint64_t(i);
}

// Sorts packIndex codes and drops repeats. Codes that fill a good part of
// their box (a hole's shell, met many times over) go through a bit per cell
// of the box, read back in code order; sparse ones are sorted.
void sortUnique(std::vector<uint64_t>& codes) {
  if (codes.empty()) return;
  const uint64_t mask = (uint64_t(1) << 20) - 1;
  uint64_t lo[3] = {mask, mask, mask}, hi[3] = {0, 0, 0};
  for (uint64_t c : codes)
    for (int a = 0; a < 3; ++a) {
      const uint64_t v = (c >> (20 * a)) & mask;
      lo[a] = std::min(lo[a], v);
      hi[a] = std::max(hi[a], v);
    }
  const uint64_t nx = hi[0] - lo[0] + 1, ny = hi[1] - lo[1] + 1, nz = hi[2] - lo[2] + 1;
  const uint64_t words = (nx + 63) / 64;
  if (words * ny * nz > uint64_t(codes.size())) {
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return;
  }
  std::vector<uint64_t> bits(size_t(words * ny * nz), 0);
  for (uint64_t c : codes) {
    const uint64_t i = (c & mask) - lo[0], j = ((c >> 20) & mask) - lo[1], k = ((c >> 40) & mask) - lo[2];
    bits[size_t((k * ny + j) * words + i / 64)] |= uint64_t(1) << (i % 64);
  }
  codes.clear();
  for (uint64_t k = 0; k < nz; ++k)
    for (uint64_t j = 0; j < ny; ++j)
      for (uint64_t w = 0; w < words; ++w)
        for (uint64_t b = bits[size_t((k * ny + j) * words + w)]; b; b &= b - 1) {
          const uint64_t i = w * 64 + uint64_t(__builtin_ctzll(b));
          codes.push_back(((k + lo[2]) << 40) | ((j + lo[1]) << 20) | (i + lo[0]));
        }
}

// Open addressing over packIndex codes (never all ones) to 32-bit values,
// first insertion wins: a hole's vertex and cell sets, where a node per
// entry cost more than the work done with it.
class CodeMap {
public:
  explicit CodeMap(size_t expected = 0) { rehash(expected); }

  // Adds key with value unless key is there; true when added.
  bool insert(uint64_t key, uint32_t value) {
    if (2 * (count + 1) > keys.size()) rehash(count + 1);
    size_t at = slot(key);
    while (keys[at] != Empty) {
      if (keys[at] == key) return false;
      at = (at + 1) & mask;
    }
    keys[at] = key;
    values[at] = value;
    ++count;
    return true;
  }
  const uint32_t* find(uint64_t key) const {
    for (size_t at = slot(key); keys[at] != Empty; at = (at + 1) & mask)
      if (keys[at] == key) return &values[at];
    return nullptr;
  }

private:
  static constexpr uint64_t Empty = ~uint64_t(0);
  size_t slot(uint64_t key) const { return size_t((key * 0x9e3779b97f4a7c15ull) >> shift); }
  void rehash(size_t expected) {
    int bits = 4;
    while ((size_t(1) << bits) < 2 * expected) ++bits;
    std::vector<uint64_t> oldKeys(size_t(1) << bits, Empty);
    std::vector<uint32_t> oldValues(oldKeys.size());
    oldKeys.swap(keys);
    oldValues.swap(values);
    mask = keys.size() - 1;
    shift = 64 - bits;
    count = 0;
    for (size_t k = 0; k < oldKeys.size(); ++k)
      if (oldKeys[k] != Empty) insert(oldKeys[k], oldValues[k]);
  }
  std::vector<uint64_t> keys;
  std::vector<uint32_t> values;
  size_t mask = 0, count = 0;
  int shift = 60;
};

int findRoot(std::vector<int>& parent, int a) {
  while (parent[size_t(a)] != a) {
    parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
    a = parent[size_t(a)];
  }
  return a;
}

// Rim cells in pieces: cells within `reach` finest cells of each other (on
// every axis) belong together, so a rim that the test sees in fragments (a
// hole the band nearly spans) is still one hole. Rims of two holes lie at
// least twice the band's extrapolation apart, so reach is the band width. Pieces ordered by their first cell, cells by location code.
std::vector<std::vector<OctreeNode*>> groupRims(std::vector<OctreeNode*> rim, const Frame& f, int reach) {
  std::sort(rim.begin(), rim.end(), [](const OctreeNode* a, const OctreeNode* b) { return packCell(*a) < packCell(*b); });
  std::unordered_map<uint64_t, int> index;
  index.reserve(rim.size() * 2);
  for (size_t i = 0; i < rim.size(); ++i)
    index[packIndex(rim[i]->x >> f.finest, rim[i]->y >> f.finest, rim[i]->z >> f.finest)] = int(i);
  std::vector<int> parent(rim.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t i = 0; i < rim.size(); ++i) {
    const int64_t x = rim[i]->x >> f.finest, y = rim[i]->y >> f.finest, z = rim[i]->z >> f.finest;
    for (int dz = -reach; dz <= reach; ++dz)
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          if (x + dx < 0 || y + dy < 0 || z + dz < 0) continue;
          const auto it = index.find(packIndex(x + dx, y + dy, z + dz));
          if (it == index.end()) continue;
          const int a = findRoot(parent, int(i)), b = findRoot(parent, it->second);
          if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
        }
  }
  std::vector<std::vector<OctreeNode*>> pieces;
  std::unordered_map<int, size_t> pieceOf;
  for (size_t i = 0; i < rim.size(); ++i) {
    const int r = findRoot(parent, int(i));
    auto it = pieceOf.find(r);
    if (it == pieceOf.end()) {
      it = pieceOf.emplace(r, pieces.size()).first;
      pieces.emplace_back();
    }
    pieces[it->second].push_back(rim[i]);
  }
  return pieces;
}

// Bits set in v. The builtin is a library call where the target has no
// popcount instruction (baseline x86-64), and ranks are taken in the solve's
// inner loop.
inline uint32_t bitCount(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return uint32_t((v * 0x0101010101010101ull) >> 56);
}

// One bit per vertex (or cell) of a box, rows along x padded to whole words
// so that threads filling different rows never write the same word. After
// countRanks, rank(b) of a set bit is its place among the set ones: the
// index into the arrays that hold only those.
class GridBits {
public:
  GridBits() = default;
  GridBits(int64_t nx, int64_t ny, int64_t nz)
      : words(size_t((nx + 63) / 64)), row(words * 64), layer(row * size_t(ny)), bits(words * size_t(ny * nz), 0) {}

  size_t at(int64_t i, int64_t j, int64_t k) const { return size_t(k) * layer + size_t(j) * row + size_t(i); }
  void set(size_t b) { bits[b >> 6] |= uint64_t(1) << (b & 63); }
  bool test(size_t b) const { return (bits[b >> 6] >> (b & 63)) & 1u; }
  void countRanks() {
    before.resize(bits.size() + 1);
    uint32_t sum = 0;
    for (size_t w = 0; w < bits.size(); ++w) {
      before[w] = sum;
      sum += bitCount(bits[w]);
    }
    before[bits.size()] = sum;
  }
  size_t rank(size_t b) const {
    return before[b >> 6] + bitCount(bits[b >> 6] & ((uint64_t(1) << (b & 63)) - 1));
  }
  size_t count() const { return before.empty() ? 0 : before.back(); }

  size_t words = 0, row = 0, layer = 0;  // words per row; bits per row and per layer
  std::vector<uint64_t> bits;
  std::vector<uint32_t> before;  // set bits ahead of each word, once counted
};

// One bit per finest cell of the root cube: a cubic GridBits, with the
// passes of the rim test over whole words.
class CellBits {
public:
  explicit CellBits(int64_t side) : side(side), grid(side, side, side) {}

  void set(int64_t i, int64_t j, int64_t k) { grid.set(grid.at(i, j, k)); }
  bool test(int64_t i, int64_t j, int64_t k) const { return grid.test(grid.at(i, j, k)); }

  // Every cell within one cell (on every axis) of a set cell.
  void dilate() {
    std::vector<uint64_t>& bits = grid.bits;
    const int64_t words = int64_t(grid.words);
    std::vector<uint64_t> t(bits.size());
    const uint64_t last = side % 64 ? (uint64_t(1) << (side % 64)) - 1 : ~uint64_t(0);
    for (size_t r = 0; r < bits.size(); r += size_t(words))
      for (int64_t w = 0; w < words; ++w) {
        const uint64_t* b = &bits[r];
        uint64_t v = b[w] | (b[w] << 1) | (b[w] >> 1);
        if (w > 0) v |= b[w - 1] >> 63;
        if (w + 1 < words) v |= b[w + 1] << 63;
        t[r + size_t(w)] = w + 1 == words ? v & last : v;
      }
    bits = t;
    for (int64_t k = 0; k < side; ++k)
      for (int64_t j = 0; j < side; ++j)
        for (int64_t w = 0; w < words; ++w) {
          uint64_t v = t[row(j, k) + size_t(w)];
          if (j > 0) v |= t[row(j - 1, k) + size_t(w)];
          if (j + 1 < side) v |= t[row(j + 1, k) + size_t(w)];
          bits[row(j, k) + size_t(w)] = v;
        }
    t = bits;
    for (int64_t k = 0; k < side; ++k)
      for (int64_t j = 0; j < side; ++j)
        for (int64_t w = 0; w < words; ++w) {
          uint64_t v = t[row(j, k) + size_t(w)];
          if (k > 0) v |= t[row(j, k - 1) + size_t(w)];
          if (k + 1 < side) v |= t[row(j, k + 1) + size_t(w)];
          bits[row(j, k) + size_t(w)] = v;
        }
  }

  void invert() {
    const size_t words = grid.words;
    const uint64_t last = side % 64 ? (uint64_t(1) << (side % 64)) - 1 : ~uint64_t(0);
    for (size_t r = 0; r < grid.bits.size(); r += words)
      for (size_t w = 0; w < words; ++w)
        grid.bits[r + w] = ~grid.bits[r + w] & (w + 1 == words ? last : ~uint64_t(0));
  }

private:
  // First word of row (j, k).
  size_t row(int64_t j, int64_t k) const { return (size_t(k) * size_t(side) + size_t(j)) * grid.words; }
  int64_t side;
  GridBits grid;
};

// Chunks of [0, count) for threads, cut only where rowOf changes, so that no
// two chunks write the same row of a CellBits; ends ascending, last = count.
template <class RowOf>
std::vector<size_t> rowChunks(size_t count, size_t grain, const RowOf& rowOf) {
  std::vector<size_t> ends;
  for (size_t end = 0; end < count;) {
    end = std::min(count, end + grain);
    while (end < count && rowOf(end) == rowOf(end - 1)) ++end;
    ends.push_back(end);
  }
  return ends;
}

std::vector<size_t> plainChunks(size_t count, size_t grain) {
  std::vector<size_t> ends;
  for (size_t end = grain; end < count; end += grain) ends.push_back(end);
  if (count > 0) ends.push_back(count);
  return ends;
}

// Runs body(begin, end) over the chunks on threads; chunk c's output goes to
// out[c], so joining them in chunk order gives the serial order.
template <class T, class Body>
std::vector<T> inChunks(const std::vector<size_t>& ends, int threads, const Body& body) {
  std::vector<std::vector<T>> parts(ends.size());
  parallelFor(ends.size(), threads, 1, [&](size_t b, size_t e, int) {
    for (size_t c = b; c < e; ++c) body(c ? ends[c - 1] : 0, ends[c], parts[c]);
  });
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
    std::vector<T>().swap(part);
  }
  return out;
}

// One read of every finest band cell's corners, for both the rim test and
// the search for holes the band spans.
struct BandScan {
  BandScan(const Octree& tree, int64_t side)
      : tree(tree), full(side), negative(side), positive(side), usable(side) {}
  // The band is kept in NodeOrder, whose key is packCell: location-code
  // order, so the cells run through the bit rows in order. Node numbers, not
  // pointers: this is the closing's peak.
  const Octree& tree;
  std::vector<uint32_t> cells;
  OctreeNode* cell(size_t n) const { return tree.nodeAt(cells[n]); }
  CellBits full;      // every corner defined
  CellBits negative;  // a corner below zero (findRims dilates it)
  CellBits positive;  // a corner above zero or undefined, a large positive value in the rim test (dilated too)
  CellBits usable;    // a finest leaf, complete, every corner defined
  std::vector<uint32_t> crossed;  // usable cells with corners both <= 0 and > 0, ascending
};

constexpr size_t ScanGrain = 16384;

BandScan scanBand(const Octree& octree, const NarrowBand& band, const Frame& f, int threads) {
  const int64_t side = int64_t(f.range) >> f.finest;
  BandScan scan(octree, side);
  size_t finest = 0;
  for (OctreeNode* c : band.bandNodes) finest += c->level == f.finest;
  scan.cells.reserve(finest);
  for (OctreeNode* c : band.bandNodes)
    if (c->level == f.finest) scan.cells.push_back(c->id());
  const std::vector<size_t> ends = rowChunks(scan.cells.size(), ScanGrain, [&](size_t n) {
    const OctreeNode* c = scan.cell(n);
    return std::make_pair(c->z, c->y);
  });
  scan.crossed = inChunks<uint32_t>(ends, threads, [&](size_t begin, size_t end, std::vector<uint32_t>& crossed) {
    for (size_t n = begin; n < end; ++n) {
      const OctreeNode* c = scan.cell(n);
      const int64_t i = c->x >> f.finest, j = c->y >> f.finest, k = c->z >> f.finest;
      bool full = true, neg = false, pos = false, atMostZero = false, aboveZero = false;
      for (int g = 0; g < 8; ++g) {
        const float v = c->hasCorner(g) ? *octree.cornerValue(c->corner(g)) : UndefinedValue;
        if (isUndefined(v) || !std::isfinite(v)) full = false;
        if (v < 0.0f) neg = true;
        else if (v > 0.0f || std::isnan(v)) pos = true;
        (v > 0.0f ? aboveZero : atMostZero) = true;
      }
      if (full) scan.full.set(i, j, k);
      if (neg) scan.negative.set(i, j, k);
      if (pos) scan.positive.set(i, j, k);
      if (full && c->state == FinestLeaf && c->complete == 1) {
        scan.usable.set(i, j, k);
        if (atMostZero && aboveZero) crossed.push_back(uint32_t(n));
      }
    }
  });
  return scan;
}

// The band's rim test, on the cells that can pass it. The 26 vertex
// neighbours of a cell's corners are corners of cells within two of it, so a
// corner can pass only when one of those 5x5x5 cells is missing (an
// undefined vertex) and they hold both a negative and a positive value (a
// sign change). Every other cell gets the band's own test. Marks what
// findBoundaryNodes marks, without its vertex gather for every band cell.
// Dilates the scan's sign bits in place: nothing else reads them.
std::vector<OctreeNode*> findRims(NarrowBand& band, const Frame& f, BandScan& scan, int signChange, int undefined,
                                  int threads) {
  const int64_t side = int64_t(f.range) >> f.finest;
  CellBits missing = scan.full;
  CellBits &negative = scan.negative, &positive = scan.positive;
  missing.invert();
  // An undefined vertex of the block has no full cell among the block's
  // cells round it, and every corner's 26 neighbours lie in the 3x3x3
  // cells round the cell: one dilation. A cell on the cube's faces has block
  // cells outside the cube, which no bit holds: it is always tested. A sign
  // change can come from a value that the gather finds beyond the block,
  // two cells out.
  missing.dilate();
  for (CellBits* b : {&negative, &positive}) {
    b->dilate();
    b->dilate();
  }
  const std::vector<size_t> ends = plainChunks(scan.cells.size(), 4096);
  std::vector<OctreeNode*> rim = inChunks<OctreeNode*>(ends, threads, [&](size_t begin, size_t end,
                                                                          std::vector<OctreeNode*>& out) {
    CellDescriptor probe;
    for (size_t n = begin; n < end; ++n) {
      OctreeNode* cell = scan.cell(n);
      const int64_t i = cell->x >> f.finest, j = cell->y >> f.finest, k = cell->z >> f.finest;
      const bool border = i == 0 || j == 0 || k == 0 || i + 1 == side || j + 1 == side || k + 1 == side;
      if (!(border || missing.test(i, j, k)) || !negative.test(i, j, k) || !positive.test(i, j, k)) continue;
      if (isRimBlock(band.gatherVertexBlock(cell, probe), signChange, undefined)) {
        out.push_back(cell);
        continue;
      }
      if (!cell->complete || !definedCorners(*cell)) continue;
      // A hole that the band nearly spans leaves too few undefined vertices
      // for the test; the surface still ends there: a face that the zero
      // level crosses, with no usable cell behind it.
      for (int face = 0; face < 6; ++face) {
        const int axis = face / 2, up = face % 2;
        if (!zeroLevelCrosses(*cell, axis, up)) continue;
        const int64_t ni = i + (axis == 0 ? 2 * up - 1 : 0), nj = j + (axis == 1 ? 2 * up - 1 : 0),
                      nk = k + (axis == 2 ? 2 * up - 1 : 0);
        const bool inside = ni >= 0 && nj >= 0 && nk >= 0 && ni < side && nj < side && nk < side;
        if (!inside || !scan.full.test(ni, nj, nk)) {
          out.push_back(cell);
          break;
        }
      }
    }
  });
  for (OctreeNode* cell : rim) {
    cell->boundary = 1;
    band.boundaryNodes.insert(cell);
  }
  band.boundaryCount = static_cast<int>(rim.size());
  buildRimIndex(band, rim);
  return rim;
}

// Zero-level cells where the band thins across the surface: a hole the band
// spans (its extrapolation past the last points meets over it) leaves no
// undefined vertex for the rim test, but the finest level reaches less far
// along the normal there. Over measured surface it reaches at least about
// the band width on both sides (every point has its cube of finest cells);
// cells whose reach on either side falls below `thin` finest cells lie about
// the band width from any point. Walked from the cell's zero point along the
// field gradient, in location-code order.
std::vector<OctreeNode*> findSpanned(const BandScan& scan, const Frame& f, double thin, int threads) {
  if (!(thin > 0.0)) return {};
  const int64_t side = int64_t(f.range) >> f.finest;
  auto usableAt = [&](V3 q) {
    const int64_t i = int64_t(std::floor(q.x)) >> f.finest, j = int64_t(std::floor(q.y)) >> f.finest,
                  k = int64_t(std::floor(q.z)) >> f.finest;
    return i >= 0 && j >= 0 && k >= 0 && i < side && j < side && k < side && scan.usable.test(i, j, k);
  };
  const double stepT = 0.5;
  const std::vector<size_t> ends = plainChunks(scan.crossed.size(), 4096);
  std::vector<OctreeNode*> out = inChunks<OctreeNode*>(ends, threads, [&](size_t begin, size_t end,
                                                                          std::vector<OctreeNode*>& part) {
    for (size_t n = begin; n < end; ++n) {
      OctreeNode* c = scan.cell(scan.crossed[n]);
      double v[8];
      for (int k = 0; k < 8; ++k) v[k] = *c->cornerValue(k);
      // Gradient per code unit; the zero point is the centre moved along it.
      const double size = double(int32_t(1) << c->level);
      V3 grad = {(v[1] - v[0] + v[3] - v[2] + v[5] - v[4] + v[7] - v[6]) / (4.0 * size),
                 (v[2] - v[0] + v[3] - v[1] + v[6] - v[4] + v[7] - v[5]) / (4.0 * size),
                 (v[4] - v[0] + v[5] - v[1] + v[6] - v[2] + v[7] - v[3]) / (4.0 * size)};
      const double len = length(grad);
      if (!(len > 0.0)) continue;
      const double mean = std::accumulate(v, v + 8, 0.0) / 8.0;
      const V3 unit = grad * (1.0 / len);
      const V3 zero = V3{c->x + 0.5 * size, c->y + 0.5 * size, c->z + 0.5 * size} - unit * (mean / len);
      bool thinSide = false;
      for (int way = -1; way <= 1 && !thinSide; way += 2)
        for (double t = stepT; t < thin; t += stepT) {
          if (!usableAt(zero + unit * (way * t * size))) {
            thinSide = true;
            break;
          }
        }
      if (thinSide) part.push_back(c);
    }
  });
  std::sort(out.begin(), out.end(), [](const OctreeNode* a, const OctreeNode* b) { return packCell(*a) < packCell(*b); });
  return out;
}

// A curvature-weighted solve whose last sweep still moves a height more than
// this (finest cells) has not settled and gives way to the plain thin plate.
constexpr double SettledMove = 0.01;

enum NodeStatus : uint8_t { Known = 0, Missing = 1, Outside = 2 };

// The height field of one hole over the plane through the rim centre across
// the mean normal: node (i, j) sits at centre + (i - half) h e1 + (j - half) h e2
// and its height (finest cells along the normal) is the nearest outward zero
// crossing of the measured field on its line.
struct Patch {
  V3 centre, normal, e1, e2;
  double h = 0;  // node spacing = finest cell, world
  int half = 0;
  int n = 0;  // nodes per side, 2 half + 1
  int levels = 0;
  double flatness = 0;  // length of the mean unit normal over the rim, 0..1
  std::vector<double> height;  // finest cells
  std::vector<uint8_t> status;

  size_t at(int i, int j) const { return size_t(j) * size_t(n) + size_t(i); }
  V3 nodePoint(int i, int j) const { return centre + e1 * ((i - half) * h) + e2 * ((j - half) * h); }
};

// Nearest zero crossing from below to above (outwards) along p + t n, t in
// [-reach, reach] (world), walking finest cells at half a cell and jumping
// over coarser leaves. False without any.
bool crossingOnLine(const Frame& f, V3 p, V3 dir, double reach, double& best) {
  const V3 pc = f.toCode(p), dc = dir * f.scale;
  const double stepT = 0.5 * f.cell;
  bool found = false, havePrev = false;
  double prevT = 0, prevV = 0;
  // Consecutive samples mostly share a leaf: its lookup, test and corner
  // values are kept for the next one.
  const OctreeNode* leaf = nullptr;
  const OctreeNode* tested = nullptr;
  bool usable = false;
  float corner[8] = {};
  for (double t = -reach; t <= reach;) {
    // A crossing found later lies past the last usable sample (or this one),
    // so it cannot be nearer than one already found at that distance.
    if (found && (havePrev ? prevT : t) >= std::fabs(best)) break;
    const V3 c = pc + dc * t;
    const int32_t cx = int32_t(std::floor(c.x)), cy = int32_t(std::floor(c.y)), cz = int32_t(std::floor(c.z));
    if (!leaf || !leaf->contains(uint32_t(cx), uint32_t(cy), uint32_t(cz))) leaf = f.leafFrom(leaf, cx, cy, cz);
    if (!leaf) {
      havePrev = false;
      t += stepT;
      continue;
    }
    if (leaf->level > f.finest) {
      // Leave the coarse leaf: the smallest exit parameter over the axes.
      const double size = double(int32_t(1) << leaf->level);
      const double lo[3] = {double(leaf->x), double(leaf->y), double(leaf->z)};
      const double cc[3] = {c.x, c.y, c.z}, dd[3] = {dc.x, dc.y, dc.z};
      double exit = 1e300;
      for (int a = 0; a < 3; ++a) {
        if (dd[a] > 1e-12) exit = std::min(exit, (lo[a] + size - cc[a]) / dd[a]);
        else if (dd[a] < -1e-12) exit = std::min(exit, (lo[a] - cc[a]) / dd[a]);
      }
      havePrev = false;
      t += std::max(exit, 0.0) + 1e-3 * stepT;
      continue;
    }
    if (leaf != tested) {
      // What usable() asks, reading the corners once.
      tested = leaf;
      usable = leaf->level == f.finest && leaf->state == FinestLeaf && leaf->complete == 1;
      for (int k = 0; k < 8 && usable; ++k)
        usable = leaf->hasCorner(k) && definedValue(corner[k] = *f.octree.cornerValue(leaf->corner(k)));
    }
    if (!usable) {
      havePrev = false;
      t += stepT;
      continue;
    }
    const double v = Frame::trilinear(*leaf, corner, c);
    if (havePrev && prevV <= 0.0 && v > 0.0) {
      const double tz = prevT + (t - prevT) * (-prevV) / (v - prevV);
      if (!found || std::fabs(tz) < std::fabs(best)) best = tz;
      found = true;
    }
    havePrev = true;
    prevT = t;
    prevV = v;
    t += stepT;
  }
  return found;
}

// Marks Missing nodes that reach the border through Missing nodes as Outside:
// only what the rim encloses is filled.
void excludeOpenSides(Patch& p) {
  std::vector<int> queue;
  auto push = [&](int i, int j) {
    const size_t k = p.at(i, j);
    if (p.status[k] != Missing) return;
    p.status[k] = Outside;
    queue.push_back(int(k));
  };
  for (int i = 0; i < p.n; ++i) {
    push(i, 0);
    push(i, p.n - 1);
    push(0, i);
    push(p.n - 1, i);
  }
  // Columns left unsearched count as the border.
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i) {
      if (p.status[p.at(i, j)] != Outside) continue;
      if (i > 0) push(i - 1, j);
      if (i + 1 < p.n) push(i + 1, j);
      if (j > 0) push(i, j - 1);
      if (j + 1 < p.n) push(i, j + 1);
    }
  while (!queue.empty()) {
    const int k = queue.back();
    queue.pop_back();
    const int i = k % p.n, j = k / p.n;
    if (i > 0) push(i - 1, j);
    if (i + 1 < p.n) push(i + 1, j);
    if (j > 0) push(i, j - 1);
    if (j + 1 < p.n) push(i, j + 1);
  }
}

// Known heights within `reach` cells (along the surface) of the missing ones
// come from the band's extrapolation past the last points (tangent planes
// carried straight on): their slope is the rim's, not the surface's, and a
// fill clamped to them bulges. They are solved with the hole.
void releaseExtrapolated(Patch& p, double reach) {
  using Item = std::pair<double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  std::vector<double> dist(p.status.size(), -1.0);
  auto surface = [&](int k) { return V3{double(k % p.n), double(k / p.n), p.height[size_t(k)]}; };
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i) {
      const size_t k = p.at(i, j);
      if (p.status[k] != Known) continue;
      bool edge = false;
      for (int dj = -1; dj <= 1 && !edge; ++dj)
        for (int di = -1; di <= 1 && !edge; ++di) {
          const int a = i + di, b = j + dj;
          edge = a >= 0 && b >= 0 && a < p.n && b < p.n && p.status[p.at(a, b)] == Missing;
        }
      if (edge) queue.push({0.0, int(k)});
    }
  while (!queue.empty()) {
    const auto [d, k] = queue.top();
    queue.pop();
    if (dist[size_t(k)] >= 0.0) continue;
    dist[size_t(k)] = d;
    const int i = k % p.n, j = k / p.n;
    for (int dj = -1; dj <= 1; ++dj)
      for (int di = -1; di <= 1; ++di) {
        const int a = i + di, b = j + dj;
        if (a < 0 || b < 0 || a >= p.n || b >= p.n) continue;
        const int kk = int(p.at(a, b));
        if (dist[size_t(kk)] >= 0.0 || p.status[size_t(kk)] != Known) continue;
        const double nd = d + length(surface(kk) - surface(k));
        if (nd <= reach) queue.push({nd, kk});
      }
  }
  for (size_t k = 0; k < dist.size(); ++k)
    if (dist[k] >= 0.0) p.status[k] = Missing;
}

struct SolveResult {
  int sweeps = 0;
  double lastMove = 0;
};

// Least squares on the discrete mean-curvature operator of the heights over
// the nodes of one level (every s-th node): div(grad h / sqrt(1 + |grad h|^2))
// with the slopes frozen from the current heights, re-frozen `outer` times.
// Its minimiser carries slope and bending of the known heights into the
// hole, and a sphere cap (constant curvature) is a fixed point, where a plain
// thin plate (the Laplacian alone) bulges over large caps. Conjugate
// gradients on the normal equations, from the values the coarser level left.
SolveResult solveLevel(Patch& p, int s, double tolerance, int maxSweeps, int outer, bool curved) {
  SolveResult out;
  const int m = (p.n - 1) / s + 1;  // lattice nodes per side
  auto node = [&](int a, int b) { return p.at(a * s, b * s); };
  std::vector<int> unknownOf(size_t(m) * size_t(m), -1);
  std::vector<size_t> unknowns;
  for (int b = 0; b < m; ++b)
    for (int a = 0; a < m; ++a)
      if (p.status[node(a, b)] == Missing) {
        unknownOf[size_t(b) * size_t(m) + size_t(a)] = int(unknowns.size());
        unknowns.push_back(size_t(b) * size_t(m) + size_t(a));
      }
  if (unknowns.empty()) return out;
  static const int da[5] = {0, -1, 1, 0, 0}, db[5] = {0, 0, 0, -1, 1};
  auto heightAt = [&](int a, int b, double& v) {
    if (a < 0 || b < 0 || a >= m || b >= m || p.status[node(a, b)] == Outside) return false;
    v = p.height[node(a, b)];
    return true;
  };
  // Edge weight 1 / sqrt(1 + slope^2) between lattice nodes (a, b) and
  // (a + ea, b + eb); slopes per fine cell.
  auto edgeWeight = [&](int a, int b, int ea, int eb) {
    double h0, h1;
    if (!curved) return 1.0;
    if (!heightAt(a, b, h0) || !heightAt(a + ea, b + eb, h1)) return 1.0;
    const double along = (h1 - h0) / s;
    double across = 0, cu, cd;
    int n = 0;
    for (int e = 0; e < 2; ++e) {
      const int pa = a + e * ea, pb = b + e * eb;
      if (heightAt(pa + eb, pb + ea, cu) && heightAt(pa - eb, pb - ea, cd)) {
        across += (cu - cd) / (2.0 * s);
        ++n;
      }
    }
    if (n) across /= n;
    // Bounded below: steep trial heights must not make the system singular.
    return std::max(0.3, 1.0 / std::sqrt(1.0 + along * along + across * across));
  };

  struct Centre {
    int tap[5];      // lattice index, centre first
    double coef[5];  // operator weights
    double known;    // contribution of the known taps
  };
  const size_t nu = unknowns.size();
  std::vector<double> x(nu), g(nu), d(nu);
  for (size_t u = 0; u < nu; ++u) {
    const int a = int(unknowns[u] % size_t(m)), b = int(unknowns[u] / size_t(m));
    x[u] = p.height[node(a, b)];
  }
  for (int round = 0; round < outer; ++round) {
    std::vector<Centre> centres;
    for (int b = 1; b + 1 < m; ++b)
      for (int a = 1; a + 1 < m; ++a) {
        Centre c;
        bool inside = true, anyMissing = false;
        for (int k = 0; k < 5 && inside; ++k) {
          const uint8_t st = p.status[node(a + da[k], b + db[k])];
          if (st == Outside) inside = false;
          else if (st == Missing) anyMissing = true;
        }
        if (!inside || !anyMissing) continue;
        c.coef[0] = 0;
        for (int k = 1; k < 5; ++k) {
          c.coef[k] = edgeWeight(a, b, da[k], db[k]);
          c.coef[0] -= c.coef[k];
        }
        c.known = 0;
        for (int k = 0; k < 5; ++k) {
          const int aa = a + da[k], bb = b + db[k];
          c.tap[k] = bb * m + aa;
          if (p.status[node(aa, bb)] == Known) c.known += c.coef[k] * p.height[node(aa, bb)];
        }
        centres.push_back(c);
      }
    const size_t nc = centres.size();
    std::vector<double> r(nc), q(nc);
    // The stencils' taps on unknowns, row by row in tap order: the sweeps
    // read them many times, and a tap on a known height adds nothing.
    std::vector<size_t> rowEnd(nc);
    std::vector<int> tapU;
    std::vector<double> tapCoef;
    tapU.reserve(5 * nc);
    tapCoef.reserve(5 * nc);
    for (size_t c = 0; c < nc; ++c) {
      for (int k = 0; k < 5; ++k) {
        const int u = unknownOf[size_t(centres[c].tap[k])];
        if (u < 0) continue;
        tapU.push_back(u);
        tapCoef.push_back(centres[c].coef[k]);
      }
      rowEnd[c] = tapU.size();
    }
    // outC = A v (+ known), answering its square.
    auto apply = [&](const std::vector<double>& v, std::vector<double>& outC, bool withKnown) {
      size_t t = 0;
      double squares = 0.0;
      for (size_t c = 0; c < nc; ++c) {
        double sum = withKnown ? centres[c].known : 0.0;
        for (; t < rowEnd[c]; ++t) sum += tapCoef[t] * v[size_t(tapU[t])];
        outC[c] = sum;
        squares += sum * sum;
      }
      return squares;
    };
    auto applyTransposed = [&](const std::vector<double>& vc, std::vector<double>& outU) {
      std::fill(outU.begin(), outU.end(), 0.0);
      size_t t = 0;
      for (size_t c = 0; c < nc; ++c)
        for (; t < rowEnd[c]; ++t) outU[size_t(tapU[t])] += tapCoef[t] * vc[c];
    };
    // r = -(A x + known): the residual that the steps drive to zero. The
    // rows lambda (x0 - x) hold heights that the stencils do not fix (next to
    // columns left out) at the value they started this round with; smooth
    // modes that the stencils do fix are far stiffer than lambda^2.
    const double lambda = 1e-2;
    std::vector<double> e(nu, 0.0);
    apply(x, r, true);
    for (double& v : r) v = -v;
    applyTransposed(r, g);
    d = g;
    double gamma = 0;
    for (double v : g) gamma += v * v;
    for (int sweep = 0; sweep < maxSweeps && gamma > 0.0; ++sweep) {
      double qq = apply(d, q, false);
      for (double v : d) qq += lambda * lambda * v * v;
      if (!(qq > 0.0)) break;
      const double alpha = gamma / qq;
      double move = 0;
      for (size_t u = 0; u < nu; ++u) {
        x[u] += alpha * d[u];
        e[u] -= alpha * lambda * d[u];
        move = std::max(move, std::fabs(alpha * d[u]));
      }
      // r -= alpha q, and g = A^T r + lambda e with its square.
      std::fill(g.begin(), g.end(), 0.0);
      for (size_t c = 0, t = 0; c < nc; ++c) {
        r[c] -= alpha * q[c];
        const double rc = r[c];
        for (; t < rowEnd[c]; ++t) g[size_t(tapU[t])] += tapCoef[t] * rc;
      }
      double gammaNew = 0;
      for (size_t u = 0; u < nu; ++u) {
        g[u] += lambda * e[u];
        gammaNew += g[u] * g[u];
      }
      ++out.sweeps;
      out.lastMove = move;
      if (move < tolerance) break;
      const double beta = gammaNew / gamma;
      gamma = gammaNew;
      for (size_t u = 0; u < nu; ++u) d[u] = g[u] + beta * d[u];
    }
    for (size_t u = 0; u < nu; ++u) {
      const int a = int(unknowns[u] % size_t(m)), b = int(unknowns[u] / size_t(m));
      p.height[node(a, b)] = x[u];
    }
  }
  return out;
}

// Missing nodes of the finer level s/2 that the level s does not hold start
// from the mean of their nearest level-s nodes that have a height.
void prolong(Patch& p, int s) {
  const int hs = s / 2;
  for (int j = 0; j < p.n; j += hs)
    for (int i = 0; i < p.n; i += hs) {
      if (i % s == 0 && j % s == 0) continue;
      const size_t k = p.at(i, j);
      if (p.status[k] != Missing) continue;
      const int i0 = i % s ? i - hs : i, i1 = i % s ? i + hs : i;
      const int j0 = j % s ? j - hs : j, j1 = j % s ? j + hs : j;
      double sum = 0;
      int count = 0;
      for (int jj : {j0, j1})
        for (int ii : {i0, i1}) {
          if (ii < 0 || jj < 0 || ii >= p.n || jj >= p.n) continue;
          const size_t kk = p.at(ii, jj);
          if (p.status[kk] == Outside) continue;
          sum += p.height[kk];
          ++count;
        }
      // The corner pairs repeat when one index lies on the level; counting
      // them twice keeps the mean unweighted.
      if (count > 0) p.height[k] = sum / count;
    }
}

// Height, and its slope per cell along e1 and e2, bilinear at plane offsets
// (a, b) in cells from the centre. False off the patch or next to a node
// without a height.
bool patchHeight(const Patch& p, double a, double b, double& hgt, double& sa, double& sb) {
  const double gi = a + p.half, gj = b + p.half;
  if (!(gi >= 0 && gj >= 0 && gi <= p.n - 1 && gj <= p.n - 1)) return false;
  const int i0 = std::min(int(gi), p.n - 2), j0 = std::min(int(gj), p.n - 2);
  const double fu = gi - i0, fv = gj - j0;
  double hh[4];
  for (int k = 0; k < 4; ++k) {
    const size_t kk = p.at(i0 + (k & 1), j0 + (k >> 1));
    if (p.status[kk] == Outside) return false;
    hh[k] = p.height[kk];
  }
  hgt = (1 - fv) * ((1 - fu) * hh[0] + fu * hh[1]) + fv * ((1 - fu) * hh[2] + fu * hh[3]);
  sa = (1 - fv) * (hh[1] - hh[0]) + fv * (hh[3] - hh[2]);
  sb = (1 - fu) * (hh[2] - hh[0]) + fu * (hh[3] - hh[1]);
  return true;
}

// Signed distance (world) from p to the patch surface, to first order in its
// slope; false where the patch gives no height.
bool patchDistance(const Patch& p, V3 world, double& value) {
  const V3 r = world - p.centre;
  const double a = dot(r, p.e1) / p.h, b = dot(r, p.e2) / p.h, t = dot(r, p.normal) / p.h;
  double hgt, sa, sb;
  if (!patchHeight(p, a, b, hgt, sa, sb)) return false;
  value = (t - hgt) / std::sqrt(1.0 + sa * sa + sb * sb) * p.h;
  return true;
}

V3 vertexWorld(const Frame& f, int64_t x, int64_t y, int64_t z) { return f.toWorld({double(x), double(y), double(z)}); }

// Makes the patch of one hole from its rim; false when it cannot be oriented
// or would fold over its plane. With `unmeasured` (packIndex codes of finest
// cells, ascending), a column whose crossing lies in one of those cells is
// missing too: the band's own surface there is no measurement.
bool buildPatch(const Frame& f, const std::vector<OctreeNode*>& rim, int release, int threads, HoleReport& hole,
                Patch& p, const std::vector<uint64_t>* unmeasured = nullptr) {
  V3 centre, normal;
  std::vector<V3> units;
  units.reserve(rim.size());
  for (const OctreeNode* c : rim) {
    const double size = double(int32_t(1) << c->level);
    const V3 mid = f.toWorld({c->x + 0.5 * size, c->y + 0.5 * size, c->z + 0.5 * size});
    centre = centre + mid;
    double v[8];
    for (int k = 0; k < 8; ++k) v[k] = *c->cornerValue(k);
    const V3 grad = {(v[1] - v[0] + v[3] - v[2] + v[5] - v[4] + v[7] - v[6]),
                     (v[2] - v[0] + v[3] - v[1] + v[6] - v[4] + v[7] - v[5]),
                     (v[4] - v[0] + v[5] - v[1] + v[6] - v[2] + v[7] - v[3])};
    const double len = length(grad);
    if (len > 0) {
      normal = normal + grad * (1.0 / len);
      units.push_back(grad * (1.0 / len));
    }
  }
  centre = centre * (1.0 / double(rim.size()));
  double radius = 0;
  for (const OctreeNode* c : rim) {
    const double size = double(int32_t(1) << c->level);
    radius = std::max(radius, length(f.toWorld({c->x + 0.5 * size, c->y + 0.5 * size, c->z + 0.5 * size}) - centre));
  }
  hole.centre = toVector(centre);
  const double nl = length(normal);
  // Normals that cancel (a rim around a thin plate, or two sides of a shell)
  // give no direction to stand the patch on.
  if (!(nl > 0.2 * double(rim.size()))) return false;
  normal = normal * (1.0 / nl);
  hole.normal = toVector(normal);
  p.flatness = nl / double(rim.size());
  // A curved rim whose surface turns far from the mean normal along part of
  // it (round a tube) stands the patch on slopes past 2 there: such patches
  // did not settle or left the hole open on every torus scan, after a column
  // search and a solve that cost as much as the volumetric fill. Straight to
  // the volume. The 5% quantile of the turn ignores a few noisy rim cells;
  // 0.4 lay between 0.36 (worst torus) and 0.43 (the blob rims that settle).
  if (p.flatness < 0.8 && !units.empty()) {
    std::vector<double> along(units.size());
    for (size_t k = 0; k < units.size(); ++k) along[k] = dot(units[k], normal);
    const auto q = along.begin() + std::ptrdiff_t(along.size() / 20);
    std::nth_element(along.begin(), q, along.end());
    if (*q < 0.4) return false;
  }

  p.centre = centre;
  p.normal = normal;
  const V3 axis = std::fabs(normal.x) <= std::fabs(normal.y) && std::fabs(normal.x) <= std::fabs(normal.z)
                      ? V3{1, 0, 0}
                      : (std::fabs(normal.y) <= std::fabs(normal.z) ? V3{0, 1, 0} : V3{0, 0, 1});
  p.e1 = cross(normal, axis);
  p.e1 = p.e1 * (1.0 / length(p.e1));
  p.e2 = cross(normal, p.e1);
  p.h = f.cell;
  const double radiusCells = radius / f.cell;
  p.levels = 0;
  while (p.levels < 6 && double(1 << (p.levels + 1)) <= radiusCells / 3.0) ++p.levels;
  const int coarse = 1 << p.levels;
  const double extent = 1.5 * radiusCells + 4.0 + release;
  p.half = int(std::ceil(extent / coarse)) * coarse;
  p.n = 2 * p.half + 1;
  p.height.assign(size_t(p.n) * size_t(p.n), 0.0);
  p.status.assign(size_t(p.n) * size_t(p.n), Missing);
  const double reach = extent * f.cell;
  // Heights beyond the reach of the coarsest stencil from the hole's own
  // nodes (within keep, below) take no part: their columns are not searched.
  const double keep = radiusCells + 2.0, disc = keep + release + 2.0 * coarse + 2.0;
  // Columns are searched on threads, a row of them at a time.
  parallelFor(size_t(p.n), threads, 1, [&](size_t rowBegin, size_t rowEnd, int) {
    for (int j = int(rowBegin); j < int(rowEnd); ++j)
      for (int i = 0; i < p.n; ++i) {
        double t = 0.0;
        if (std::hypot(double(i - p.half), double(j - p.half)) > disc) {
          p.status[p.at(i, j)] = Outside;
          continue;
        }
        if (crossingOnLine(f, p.nodePoint(i, j), normal, reach, t)) {
          p.status[p.at(i, j)] = Known;
          p.height[p.at(i, j)] = t / f.cell;
          if (unmeasured) {
            const V3 c = f.toCode(p.nodePoint(i, j) + normal * t);
            const uint64_t at = packIndex(int64_t(std::floor(c.x)) >> f.finest, int64_t(std::floor(c.y)) >> f.finest,
                                          int64_t(std::floor(c.z)) >> f.finest);
            if (std::binary_search(unmeasured->begin(), unmeasured->end(), at)) p.status[p.at(i, j)] = Missing;
          }
        }
      }
  });
  excludeOpenSides(p);
  // Columns that miss the surface far from the rim (past a silhouette) are
  // no part of this hole.
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i)
      if (p.status[p.at(i, j)] == Missing && std::hypot(double(i - p.half), double(j - p.half)) > keep)
        p.status[p.at(i, j)] = Outside;
  releaseExtrapolated(p, release);
  return true;
}

// Solved heights stay finite and within the hole's radius of the known ones.
bool plausible(const Patch& p, double radiusCells) {
  double lo = 1e300, hi = -1e300;
  for (size_t k = 0; k < p.status.size(); ++k)
    if (p.status[k] == Known) {
      lo = std::min(lo, p.height[k]);
      hi = std::max(hi, p.height[k]);
    }
  if (lo > hi) return false;
  for (size_t k = 0; k < p.status.size(); ++k)
    if (p.status[k] == Missing && !(p.height[k] >= lo - radiusCells && p.height[k] <= hi + radiusCells)) return false;
  return true;
}

// Start of the coarsest level: the mean known height next to missing nodes.
void startHeights(Patch& p) {
  double sum = 0;
  long long count = 0;
  for (int j = 1; j + 1 < p.n; ++j)
    for (int i = 1; i + 1 < p.n; ++i) {
      if (p.status[p.at(i, j)] != Known) continue;
      const bool edge = p.status[p.at(i - 1, j)] == Missing || p.status[p.at(i + 1, j)] == Missing ||
                        p.status[p.at(i, j - 1)] == Missing || p.status[p.at(i, j + 1)] == Missing;
      if (edge) {
        sum += p.height[p.at(i, j)];
        ++count;
      }
    }
  const double start = count ? sum / double(count) : 0.0;
  for (size_t k = 0; k < p.status.size(); ++k)
    if (p.status[k] == Missing) p.height[k] = start;
}

// Finest cells (codes of their minimum corners) within `shell` cells of the
// patch surface over the missing nodes and three nodes around them.
std::vector<uint64_t> shellCells(const Frame& f, const Patch& p, int shell) {
  std::vector<uint8_t> near(p.status.size(), 0);
  const int grow = 3;
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i) {
      if (p.status[p.at(i, j)] != Missing) continue;
      for (int b = std::max(0, j - grow); b <= std::min(p.n - 1, j + grow); ++b)
        for (int a = std::max(0, i - grow); a <= std::min(p.n - 1, i + grow); ++a)
          if (p.status[p.at(a, b)] != Outside) near[p.at(a, b)] = 1;
    }
  std::vector<uint64_t> cells;
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i) {
      if (!near[p.at(i, j)]) continue;
      const V3 base = p.nodePoint(i, j) + p.normal * (p.height[p.at(i, j)] * p.h);
      for (int s = -2 * shell; s <= 2 * shell; ++s) {
        const V3 c = f.toCode(base + p.normal * (0.5 * s * p.h));
        const int64_t x = int64_t(std::floor(c.x)), y = int64_t(std::floor(c.y)), z = int64_t(std::floor(c.z));
        if (x < 0 || y < 0 || z < 0 || x >= f.range || y >= f.range || z >= f.range) continue;
        // Half-cell steps meet most cells twice in a row.
        const uint64_t code = packIndex(x >> f.finest, y >> f.finest, z >> f.finest);
        if (cells.empty() || cells.back() != code) cells.push_back(code);
      }
    }
  sortUnique(cells);
  return cells;
}

// Band cells of the shell that stand over missing heights hold the band's
// extrapolation past the last points, which runs on straight where the
// surface bends. Their vertices within the shell take the distance to the
// patch (the patch meets the measured heights where they start), so the
// invented surface is one surface. Answers the cells that were rewritten.
std::vector<OctreeNode*> rewriteExtrapolated(const Frame& f, const Patch& p, const std::vector<uint64_t>& cells,
                                             int shell, std::vector<uint64_t>& touched) {
  const int64_t mask = (int64_t(1) << 20) - 1;
  std::vector<OctreeNode*> out;
  OctreeNode* leaf = nullptr;
  for (uint64_t k : cells) {
    const int64_t i = int64_t(k) & mask, j = int64_t(k >> 20) & mask, l = int64_t(k >> 40) & mask;
    leaf = const_cast<OctreeNode*>(
        f.leafFrom(leaf, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(l << f.finest)));
    if (!leaf || leaf->level != f.finest || !definedCorners(*leaf)) continue;
    bool changed = false;
    for (int c = 0; c < 8; ++c) {
      const V3 w = vertexWorld(f, (i + (c & 1)) << f.finest, (j + ((c >> 1) & 1)) << f.finest,
                               (l + ((c >> 2) & 1)) << f.finest);
      const V3 r = w - p.centre;
      const int a = int(std::lround(dot(r, p.e1) / p.h)) + p.half, b = int(std::lround(dot(r, p.e2) / p.h)) + p.half;
      if (a < 0 || b < 0 || a >= p.n || b >= p.n || p.status[p.at(a, b)] != Missing) continue;
      double value;
      if (!patchDistance(p, w, value) || !(std::fabs(value) <= shell * p.h)) continue;
      // Offset along the normal, not shrunk by the slope: a vertex of the
      // surface curving away under a steep part of the patch is no part of it.
      double hgt, sa, sb;
      const double along = dot(r, p.normal) / p.h;
      if (patchHeight(p, dot(r, p.e1) / p.h, dot(r, p.e2) / p.h, hgt, sa, sb) && std::fabs(along - hgt) > shell) continue;
      *leaf->cornerValue(c) = float(value);
      if (leaf->nextCornerValue(c)) *leaf->nextCornerValue(c) = float(value);
      touched.push_back(packIndex(i + (c & 1), j + ((c >> 1) & 1), l + ((c >> 2) & 1)));
      changed = true;
    }
    if (changed) out.push_back(leaf);
  }
  return out;
}

struct CornerPair {
  uint32_t index;  // the vertex in the octree's corner arena, or NoCorner
};

// Finest cells at the given finest-cell coordinates, made where missing, with
// the siblings each split made (finest cells too), in location-code order.
std::vector<OctreeNode*> growFinestCells(Octree& octree, NarrowBand& band, const Frame& f,
                                         const std::vector<std::array<int64_t, 3>>& at) {
  // Sorted by key beside the node, not through it; a block met again right
  // away is not listed twice.
  std::vector<std::pair<uint64_t, OctreeNode*>> keyed;
  const OctreeNode* last = nullptr;
  const OctreeNode* near = nullptr;
  for (const auto& [i, j, k] : at) {
    // A cell already finest here was made by an earlier split of this loop,
    // whose block is listed: only cells at coarser leaves call for a split.
    near = f.leafFrom(near, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(k << f.finest));
    if (near && near->level == f.finest) continue;
    OctreeNode* leaf = band.findOrCreateLeaf(octree.root, octree.rootLevel - 1, uint16_t(i << f.finest),
                                             uint16_t(j << f.finest), uint16_t(k << f.finest));
    near = leaf;
    if (!leaf || !leaf->parent() || leaf->parent() == last) continue;
    last = leaf->parent();
    for (int c = 0; c < 8; ++c) {
      OctreeNode* child = leaf->parent()->children[c];
      keyed.emplace_back(packCell(*child), child);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::vector<OctreeNode*> made(keyed.size());
  for (size_t n = 0; n < keyed.size(); ++n) made[n] = keyed[n].second;
  return made;
}

// Grows the finest level over the patch shell and gives every vertex that no
// finest cell had before the signed distance to the patch. Answers the new
// finest cells, sorted by location code.
std::vector<OctreeNode*> growShell(Octree& octree, NarrowBand& band, const Frame& f, const Patch& p,
                                   const std::vector<uint64_t>& cells) {
  const int64_t mask = (int64_t(1) << 20) - 1;
  auto unpack = [&](uint64_t k, int64_t& i, int64_t& j, int64_t& l) {
    i = int64_t(k) & mask;
    j = int64_t(k >> 20) & mask;
    l = int64_t(k >> 40) & mask;
  };
  const int64_t cellsPerSide = int64_t(f.range) >> f.finest;

  // Before anything changes: which finest cells exist, and the floats of
  // their vertices, around every parent block that will be split.
  std::vector<uint64_t> toMake, blocks;
  const OctreeNode* leaf = nullptr;
  for (uint64_t k : cells) {
    int64_t i, j, l;
    unpack(k, i, j, l);
    leaf = f.leafFrom(leaf, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(l << f.finest));
    if (!leaf || leaf->level == f.finest) continue;
    toMake.push_back(k);
    blocks.push_back(packIndex(i & ~int64_t(1), j & ~int64_t(1), l & ~int64_t(1)));
  }
  if (toMake.empty()) return {};
  sortUnique(blocks);
  // Vertex -> its corner in the arena.
  CodeMap measured(blocks.size() * 27), seen(blocks.size() * 27);
  for (uint64_t k : blocks) {
    int64_t bi, bj, bl;
    unpack(k, bi, bj, bl);
    for (int64_t l = bl - 1; l <= bl + 2; ++l)
      for (int64_t j = bj - 1; j <= bj + 2; ++j)
        for (int64_t i = bi - 1; i <= bi + 2; ++i) {
          if (i < 0 || j < 0 || l < 0 || i >= cellsPerSide || j >= cellsPerSide || l >= cellsPerSide) continue;
          if (!seen.insert(packIndex(i, j, l), 0)) continue;
          leaf = f.leafFrom(leaf, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(l << f.finest));
          if (!leaf || leaf->level != f.finest) continue;
          for (int c = 0; c < 8; ++c)
            if (leaf->hasCorner(c))
              measured.insert(packIndex(i + (c & 1), j + ((c >> 1) & 1), l + ((c >> 2) & 1)), leaf->corner(c));
        }
  }

  std::vector<std::array<int64_t, 3>> at(toMake.size());
  for (size_t n = 0; n < toMake.size(); ++n) unpack(toMake[n], at[n][0], at[n][1], at[n][2]);
  const std::vector<OctreeNode*> made = growFinestCells(octree, band, f, at);
  // A split parent had no children before, so all eight of its children are
  // new; a cell that was finest before is never split.
  const std::vector<OctreeNode*>& fresh = made;
  for (OctreeNode* cell : fresh) {
    const int64_t i = cell->x >> f.finest, j = cell->y >> f.finest, l = cell->z >> f.finest;
    for (int c = 0; c < 8; ++c) {
      const int64_t vx = i + (c & 1), vy = j + ((c >> 1) & 1), vz = l + ((c >> 2) & 1);
      if (const uint32_t* m = measured.find(packIndex(vx, vy, vz))) {
        // A measured vertex keeps its float, so the new cell welds to the band.
        cell->setCorner(c, *m);
        continue;
      }
      double value;
      const float v = patchDistance(p, vertexWorld(f, vx << f.finest, vy << f.finest, vz << f.finest), value)
                          ? float(value)
                          : UndefinedValue;
      if (!cell->hasCorner(c)) cell->setCorner(c, octree.allocateCorner(v));
      *cell->cornerValue(c) = v;
      *cell->nextCornerValue(c) = v;
    }
    cell->boundary = 0;
    cell->state = FinestLeaf;
    const bool full = definedCorners(*cell);
    cell->complete = full ? 1 : 0;
    cell->inBand = full ? 1 : 0;
    if (full) band.bandNodes.insert(cell);
  }
  return made;
}

// Volumetric fill of the distance field over one region of finest cells, for
// holes that no height field takes (a rim wrapping round a thin tube, a patch
// that folds): every vertex of the region that no usable finest cell holds is
// solved as a harmonic function of the known ones (conjugate gradients on the
// 7-point Laplacian, natural boundary at the region's faces, stopped on the
// residual), and the finest cells whose solved corners change sign are grown,
// with the blocks their split makes. A piece of new surface that touches no
// measured surface is a false sheet and is not grown.
struct VolumeResult {
  int sweeps = 0;
  double residual = 0;                // relative residual of the last sweep
  std::vector<OctreeNode*> made;      // new finest cells, by location code
  std::vector<OctreeNode*> rewritten; // finest cells that had corners solved anew
  std::vector<uint64_t> touched;      // vertices (packIndex) whose existing values changed
};

// Sets every cell within `reach` of a set cell along one axis of an
// mx x my x mz grid of cells, on threads. Along y and z a whole row of x is
// carried at once, so that the walk reads memory in order.
void dilateAlong(std::vector<uint8_t>& cells, int64_t mx, int64_t my, int64_t mz, int axis, int64_t reach,
                 int threads) {
  std::vector<uint8_t> grown(cells.size(), 0);
  if (axis == 0) {
    parallelFor(size_t(my * mz), threads, 256, [&](size_t b, size_t e, int) {
      for (size_t line = b; line < e; ++line) {
        const size_t base = line * size_t(mx);
        // Distance to the last set cell behind, then ahead.
        int64_t since = reach + 1;
        for (int64_t d = 0; d < mx; ++d) {
          since = cells[base + size_t(d)] ? 0 : since + 1;
          if (since <= reach) grown[base + size_t(d)] = 1;
        }
        since = reach + 1;
        for (int64_t d = mx - 1; d >= 0; --d) {
          since = cells[base + size_t(d)] ? 0 : since + 1;
          if (since <= reach) grown[base + size_t(d)] = 1;
        }
      }
    });
  } else {
    // Planes across the axis: for y, one per z; for z, one per y.
    const int64_t length = axis == 1 ? my : mz, planes = axis == 1 ? mz : my;
    const int64_t stride = axis == 1 ? mx : mx * my, planeStride = axis == 1 ? mx * my : mx;
    parallelFor(size_t(planes), threads, 1, [&](size_t b, size_t e, int) {
      std::vector<int64_t> since(static_cast<size_t>(mx));
      for (size_t plane = b; plane < e; ++plane) {
        const int64_t base = int64_t(plane) * planeStride;
        for (int way = 0; way < 2; ++way) {
          std::fill(since.begin(), since.end(), reach + 1);
          for (int64_t step = 0; step < length; ++step) {
            const int64_t d = way == 0 ? step : length - 1 - step;
            const size_t row = size_t(base + d * stride);
            for (int64_t i = 0; i < mx; ++i) {
              int64_t& t = since[size_t(i)];
              t = cells[row + size_t(i)] ? 0 : t + 1;
              if (t <= reach) grown[row + size_t(i)] = 1;
            }
          }
        }
      }
    });
  }
  cells.swap(grown);
}

struct GridSolve {
  int sweeps = 0;
  double residual = 0;
};

// The vertices of an nx x ny x nz grid, some of them known; solve() makes
// every other one a harmonic function of them: lap(v) = 0 (7-point, natural
// boundary at the grid's faces) by conjugate gradients from the coarser
// grid's solution (from zero on a small grid), stopped when the residual
// falls below tolerance times the right-hand side or after maxSweeps.
// Unknowns that no known vertex reaches come out undefined. Only the known
// vertices and the solved ones are held, in arrays by rank: the rest of a
// box keeps the coarser grid's values and reads them from it, so a hole's
// box costs bits and a coarse grid, not a value per vertex.
class HarmonicGrid {
public:
  HarmonicGrid(int64_t nx, int64_t ny, int64_t nz) : known(nx, ny, nz), n{nx, ny, nz} {}

  // Set by the caller before solve: the bits, then countRanks, then the values by rank.
  GridBits known;
  std::vector<float> knownValue;

  GridSolve solve(double tolerance, int maxSweeps, int threads);
  // After solve.
  double value(int64_t i, int64_t j, int64_t k, bool& defined) const {
    const size_t b = known.at(i, j, k);
    defined = true;
    if (!x.empty() && unknown.test(b)) {
      const size_t u = unknown.rank(b);
      defined = reached[u] != 0;
      return x[u];
    }
    return fixedValue(i, j, k, b);
  }

  // False for a cell that cannot cross the zero level after solve: none of
  // its vertices was solved here, and their fixed values do not cross it.
  bool mayCross(int64_t i, int64_t j, int64_t k) const {
    if (!started || crossedAtStart.test(crossedAtStart.at(i, j, k))) return true;
    for (int c = 0; c < 8; ++c)
      if (unknown.test(known.at(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)))) return true;
    return false;
  }

private:
  // Known, else the coarser grid's start; zero where neither is.
  double fixedValue(int64_t i, int64_t j, int64_t k, size_t b) const {
    if (known.test(b)) return double(knownValue[known.rank(b)]);
    double v;
    start(i, j, k, v);
    return v;
  }
  // The mean of the coarser grid's defined values round the vertex; false
  // (and zero) without any.
  bool start(int64_t i, int64_t j, int64_t k, double& value) const {
    value = 0.0;
    if (!started) return false;
    const int64_t at[3] = {i, j, k};
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = at[a] / 2;
      hi[a] = std::min(cn[a] - 1, (at[a] + 1) / 2);
    }
    double sum = 0;
    int count = 0;
    for (int64_t c : {lo[2], hi[2]})
      for (int64_t b : {lo[1], hi[1]})
        for (int64_t a : {lo[0], hi[0]}) {
          const size_t cv = size_t((c * cn[1] + b) * cn[0] + a);
          if (!coarseDefined[cv]) continue;
          sum += coarse[cv];
          ++count;
        }
    value = count ? sum / count : 0.0;
    return count > 0;
  }
  // body(u, i, j, k, b) for the unknowns of rows [rowBegin, rowEnd) (row = k * ny + j), in order.
  template <class Body>
  void eachUnknown(size_t rowBegin, size_t rowEnd, const Body& body) const {
    for (size_t r = rowBegin; r < rowEnd; ++r) {
      const int64_t j = int64_t(r % size_t(n[1])), k = int64_t(r / size_t(n[1]));
      const size_t w0 = r * unknown.words;
      size_t u = unknown.before[w0];
      for (size_t w = w0; w < w0 + unknown.words; ++w)
        for (uint64_t bits = unknown.bits[w]; bits; bits &= bits - 1) {
          const size_t b = w * 64 + size_t(__builtin_ctzll(bits));
          body(u++, int64_t(b - w0 * 64), j, k, b);
        }
    }
  }

  int64_t n[3];
  bool started = false;
  int64_t cn[3] = {0, 0, 0};
  std::vector<double> coarse;  // the coarser grid's values, every vertex
  std::vector<uint8_t> coarseDefined;
  GridBits startDefined;       // vertices not known that the start reaches
  GridBits crossedAtStart;     // cells the zero level of the known values and the start crosses
  GridBits unknown;            // the vertices solved here
  std::vector<double> x;       // their values by rank
  std::vector<uint8_t> reached;
};

GridSolve HarmonicGrid::solve(double tolerance, int maxSweeps, int threads) {
  GridSolve out;
  const int64_t nx = n[0], ny = n[1], nz = n[2];
  unknown = GridBits(nx, ny, nz);
  // Every pass below writes only its own vertex or cell: slabs of z on threads.
  auto slabs = [threads](int64_t count, const std::function<void(int64_t)>& slab) {
    parallelFor(size_t(count), threads, 1, [&](size_t b, size_t e, int) {
      for (size_t k = b; k < e; ++k) slab(int64_t(k));
    });
  };
  // Start from the coarser grid's solution (every other vertex), so that the
  // sweeps here only remove what that grid cannot hold; and solve here only
  // in a shell around the zero level that start puts in, the rest keeping
  // the coarse values: only the sign of the field near its zero level is
  // used, and the cost then follows the hole's area, not its box.
  started = nx >= 17 && ny >= 17 && nz >= 17;
  if (started) {
    for (int a = 0; a < 3; ++a) cn[a] = (n[a] + 1) / 2;
    {
      HarmonicGrid grid(cn[0], cn[1], cn[2]);
      for (int64_t k = 0; k < cn[2]; ++k)
        for (int64_t j = 0; j < cn[1]; ++j)
          for (int64_t i = 0; i < cn[0]; ++i) {
            const size_t b = known.at(2 * i, 2 * j, 2 * k);
            if (!known.test(b)) continue;
            grid.known.set(grid.known.at(i, j, k));
            grid.knownValue.push_back(knownValue[known.rank(b)]);  // ascending bits: rank order
          }
      grid.known.countRanks();
      grid.solve(tolerance, maxSweeps, threads);
      coarse.resize(size_t(cn[0] * cn[1] * cn[2]));
      coarseDefined.resize(coarse.size());
      slabs(cn[2], [&](int64_t k) {
        for (int64_t j = 0; j < cn[1]; ++j)
          for (int64_t i = 0; i < cn[0]; ++i) {
            const size_t cv = size_t((k * cn[1] + j) * cn[0] + i);
            bool defined;
            coarse[cv] = grid.value(i, j, k, defined);
            coarseDefined[cv] = defined ? 1 : 0;
          }
      });
    }
    // Cells of this grid that the start's zero level crosses, grown by the
    // shell on every axis; unknown vertices of no such cell keep the start.
    // Each chunk of cell layers reads its vertex layers once, in turn.
    constexpr int64_t Shell = 6;
    const int64_t mx = nx - 1, my = ny - 1, mz = nz - 1;
    std::vector<uint8_t> near(size_t(mx * my * mz), 0);
    startDefined = GridBits(nx, ny, nz);
    crossedAtStart = GridBits(mx, my, mz);
    parallelFor(size_t(mz), threads, 4, [&](size_t b, size_t e, int) {
      std::vector<double> lower(size_t(nx * ny)), upper(lower.size());
      // A chunk marks the vertex layers above its cell layers (and the
      // first chunk layer 0 too): no two write the same row.
      auto readLayer = [&](int64_t k, std::vector<double>& into, bool mark) {
        for (int64_t j = 0; j < ny; ++j)
          for (int64_t i = 0; i < nx; ++i) {
            const size_t v = known.at(i, j, k);
            if (known.test(v)) into[size_t(j * nx + i)] = double(knownValue[known.rank(v)]);
            else if (start(i, j, k, into[size_t(j * nx + i)]) && mark) startDefined.set(v);
          }
      };
      readLayer(int64_t(b), lower, b == 0);
      for (int64_t k = int64_t(b); k < int64_t(e); ++k) {
        readLayer(k + 1, upper, true);
        for (int64_t j = 0; j < my; ++j)
          for (int64_t i = 0; i < mx; ++i) {
            bool neg = false, pos = false;
            for (int c = 0; c < 8; ++c) {
              const double v = ((c >> 2) ? upper : lower)[size_t((j + ((c >> 1) & 1)) * nx + i + (c & 1))];
              (v > 0.0 ? pos : neg) = true;
            }
            if (neg && pos) {
              near[size_t((k * my + j) * mx + i)] = 1;
              crossedAtStart.set(crossedAtStart.at(i, j, k));
            }
          }
        lower.swap(upper);
      }
    });
    for (int a = 0; a < 3; ++a) dilateAlong(near, mx, my, mz, a, Shell, threads);
    // Solved here: the vertices that are neither known nor started outside
    // the shell (the vertices of no shell cell).
    slabs(nz, [&](int64_t vz) {
      // The cells round a row of vertices, folded over y and z first.
      std::vector<uint8_t> around(static_cast<size_t>(mx));
      for (int64_t vy = 0; vy < ny; ++vy) {
        std::fill(around.begin(), around.end(), 0);
        for (int64_t k = std::max<int64_t>(0, vz - 1); k <= std::min(mz - 1, vz); ++k)
          for (int64_t j = std::max<int64_t>(0, vy - 1); j <= std::min(my - 1, vy); ++j) {
            const uint8_t* row = &near[size_t((k * my + j) * mx)];
            for (int64_t i = 0; i < mx; ++i) around[size_t(i)] |= row[i];
          }
        for (int64_t vx = 0; vx < nx; ++vx) {
          const size_t b = known.at(vx, vy, vz);
          if (known.test(b)) continue;
          const bool inShell = (vx > 0 && around[size_t(vx - 1)]) || (vx < mx && around[size_t(vx)]);
          if (inShell || !startDefined.test(b)) unknown.set(b);
        }
      }
    });
    startDefined = GridBits();
  } else {
    for (int64_t k = 0; k < nz; ++k)
      for (int64_t j = 0; j < ny; ++j)
        for (int64_t i = 0; i < nx; ++i)
          if (!known.test(known.at(i, j, k))) unknown.set(known.at(i, j, k));
  }
  unknown.countRanks();
  const size_t nu = unknown.count();
  if (nu == 0) return out;

  const size_t rows = size_t(ny * nz);
  const size_t strides[3] = {1, unknown.row, unknown.layer};
  reached.assign(nu, 0);
  x.assign(nu, 0.0);
  // The unknowns across y and z (below, above), or NoTap: ranks looked up
  // once, not in every sweep. Along x they are the next unknowns in order.
  constexpr uint32_t NoTap = ~uint32_t(0);
  std::vector<std::array<uint32_t, 4>> taps(nu);
  std::vector<size_t> stack;
  eachUnknown(0, rows, [&](size_t u, int64_t i, int64_t j, int64_t k, size_t b) {
    const int64_t at[3] = {i, j, k};
    for (int a = 1; a < 3; ++a)
      for (int s = -1; s <= 1; s += 2) {
        const int64_t c = at[a] + s;
        const size_t w = s < 0 ? b - strides[a] : b + strides[a];
        taps[u][size_t(2 * (a - 1) + (s > 0))] = c >= 0 && c < n[a] && unknown.test(w) ? uint32_t(unknown.rank(w)) : NoTap;
      }
    for (int a = 0; a < 3 && !reached[u]; ++a)
      for (int s = -1; s <= 1; s += 2) {
        const int64_t c = at[a] + s;
        if (c >= 0 && c < n[a] && !unknown.test(s < 0 ? b - strides[a] : b + strides[a])) reached[u] = 1;
      }
    if (reached[u]) stack.push_back(b);
    start(i, j, k, x[u]);
  });
  while (!stack.empty()) {
    const size_t b = stack.back();
    stack.pop_back();
    const int64_t at[3] = {int64_t(b % unknown.row), int64_t((b % unknown.layer) / unknown.row),
                           int64_t(b / unknown.layer)};
    for (int a = 0; a < 3; ++a)
      for (int s = -1; s <= 1; s += 2) {
        const int64_t c = at[a] + s;
        if (c < 0 || c >= n[a]) continue;
        const size_t w = s < 0 ? b - strides[a] : b + strides[a];
        if (!unknown.test(w)) continue;
        uint8_t& r = reached[unknown.rank(w)];
        if (!r) r = 1, stack.push_back(w);
      }
  }
  std::vector<size_t>().swap(stack);
  // y = A x over the unknowns; the six neighbours in a fixed order, so that
  // the sums are the same whatever the rows' threads.
  auto apply = [&](const std::vector<double>& in, std::vector<double>& result) {
    parallelFor(rows, threads, 64, [&](size_t rb, size_t re, int) {
      eachUnknown(rb, re, [&](size_t u, int64_t i, int64_t j, int64_t k, size_t b) {
        const int degree = (i > 0) + (i + 1 < nx) + (j > 0) + (j + 1 < ny) + (k > 0) + (k + 1 < nz);
        double s = degree * in[u];
        if (i > 0 && unknown.test(b - 1)) s -= in[u - 1];
        if (i + 1 < nx && unknown.test(b + 1)) s -= in[u + 1];
        for (uint32_t t : taps[u])
          if (t != NoTap) s -= in[t];
        result[u] = reached[u] ? s : in[u];
      });
    });
  };
  std::vector<double> r(nu), p(nu), q(nu);
  apply(x, q);
  double bnorm = 0, rr = 0;
  eachUnknown(0, rows, [&](size_t u, int64_t i, int64_t j, int64_t k, size_t b) {
    // The right-hand side: the fixed neighbours' values.
    double rhs = 0.0;
    const int64_t at[3] = {i, j, k};
    for (int a = 0; a < 3 && reached[u]; ++a)
      for (int s = -1; s <= 1; s += 2) {
        const int64_t c = at[a] + s;
        if (c < 0 || c >= n[a]) continue;
        const size_t w = s < 0 ? b - strides[a] : b + strides[a];
        if (!unknown.test(w))
          rhs += fixedValue(a == 0 ? c : i, a == 1 ? c : j, a == 2 ? c : k, w);
      }
    if (!reached[u]) x[u] = 0.0, q[u] = 0.0;
    r[u] = rhs - q[u];
    p[u] = r[u];
    rr += r[u] * r[u];
    bnorm += rhs * rhs;
  });
  bnorm = std::sqrt(bnorm);
  if (bnorm > 0)
    for (; out.sweeps < maxSweeps; ++out.sweeps) {
      if (std::sqrt(rr) / bnorm < tolerance) break;
      apply(p, q);
      double pq = 0;
      for (size_t u = 0; u < nu; ++u) pq += p[u] * q[u];
      if (!(pq > 0)) break;
      const double alpha = rr / pq;
      double rrNew = 0;
      for (size_t u = 0; u < nu; ++u) {
        x[u] += alpha * p[u];
        r[u] -= alpha * q[u];
        rrNew += r[u] * r[u];
      }
      const double beta = rrNew / rr;
      rr = rrNew;
      for (size_t u = 0; u < nu; ++u) p[u] = r[u] + beta * p[u];
    }
  out.residual = bnorm > 0 ? std::sqrt(rr) / bnorm : 0.0;
  return out;
}

struct Region {
  int64_t lo[3], hi[3];  // finest cell indices, [lo, hi), even
};

VolumeResult fillVolume(Octree& octree, NarrowBand& band, const Frame& f, const Region& box,
                        const std::vector<const OctreeNode*>& rim, int release, double tolerance,
                        int maxSweeps, const std::vector<const OctreeNode*>& overwrite, int threads) {
  VolumeResult out;
  const int64_t nx = box.hi[0] - box.lo[0] + 1, ny = box.hi[1] - box.lo[1] + 1, nz = box.hi[2] - box.lo[2] + 1;
  auto vid = [&](int64_t i, int64_t j, int64_t k) {
    return size_t(((k - box.lo[2]) * ny + (j - box.lo[1])) * nx + (i - box.lo[0]));
  };
  auto cid = [&](int64_t i, int64_t j, int64_t k) {
    return size_t(((k - box.lo[2]) * (ny - 1) + (j - box.lo[1])) * (nx - 1) + (i - box.lo[0]));
  };
  auto grid = std::make_unique<HarmonicGrid>(nx, ny, nz);
  GridBits& known = grid->known;
  auto vat = [&](int64_t i, int64_t j, int64_t k) { return known.at(i - box.lo[0], j - box.lo[1], k - box.lo[2]); };
  GridBits finestBefore(nx - 1, ny - 1, nz - 1);
  auto cat = [&](int64_t i, int64_t j, int64_t k) {
    return finestBefore.at(i - box.lo[0], j - box.lo[1], k - box.lo[2]);
  };
  // The finest cells of every layer of the box, found on threads; then each
  // layer of vertices takes its values from the cells below it and then
  // those above it, in cell order: the order of one walk over the box.
  const int64_t cellLayers = box.hi[2] - box.lo[2];
  std::vector<std::vector<const OctreeNode*>> finestOf(static_cast<size_t>(cellLayers));
  std::vector<std::vector<uint8_t>> usableOf(finestOf.size());
  parallelFor(size_t(cellLayers), threads, 1, [&](size_t b, size_t e, int) {
    for (size_t layer = b; layer < e; ++layer) {
      const int64_t k = box.lo[2] + int64_t(layer);
      const OctreeNode* leaf = nullptr;
      for (int64_t j = box.lo[1]; j < box.hi[1]; ++j)
        for (int64_t i = box.lo[0]; i < box.hi[0]; ++i) {
          leaf = f.leafFrom(leaf, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(k << f.finest));
          if (!leaf) continue;
          if (leaf->level != f.finest) {
            // The rest of this row inside the coarse leaf holds no finest cell.
            i = std::max(i, int64_t((leaf->x + (uint32_t(1) << leaf->level)) >> f.finest) - 1);
            continue;
          }
          finestBefore.set(cat(i, j, k));
          finestOf[layer].push_back(leaf);
          usableOf[layer].push_back(f.usable(leaf) ? 1 : 0);
        }
    }
  });
  // The corners of the usable cells of each vertex layer, on threads (box
  // coordinates; worker numbers the thread); done after each layer.
  auto usableCorners = [&](const auto& corner, const auto& done) {
    parallelFor(size_t(cellLayers + 1), threads, 1, [&](size_t b, size_t e, int worker) {
      for (size_t vz = b; vz < e; ++vz) {
        for (int side = 0; side < 2; ++side) {
          // side 0: the cells below (their upper corners), side 1: above.
          if ((side == 0 && vz == 0) || (side == 1 && vz == size_t(cellLayers))) continue;
          const int c0 = side == 0 ? 4 : 0;
          const size_t layer = side == 0 ? vz - 1 : vz;
          for (size_t n = 0; n < finestOf[layer].size(); ++n) {
            const OctreeNode* leaf = finestOf[layer][n];
            if (!usableOf[layer][n]) continue;
            const int64_t i = leaf->x >> f.finest, j = leaf->y >> f.finest;
            for (int c = c0; c < c0 + 4; ++c)
              corner(leaf, c, i + (c & 1) - box.lo[0], j + ((c >> 1) & 1) - box.lo[1], int64_t(vz), worker);
          }
        }
        done(int64_t(vz), worker);
      }
    });
  };
  usableCorners([&](const OctreeNode*, int, int64_t i, int64_t j, int64_t k, int) { known.set(known.at(i, j, k)); },
                [](int64_t, int) {});

  // Known values next to the rim come from the band's extrapolation past the
  // last points (tangent planes carried straight on); they are solved too.
  GridBits released(nx, ny, nz);
  if (release > 0) {
    for (const OctreeNode* c : rim) {
      const int64_t at[3] = {c->x >> f.finest, c->y >> f.finest, c->z >> f.finest};
      for (int64_t k = std::max(box.lo[2], at[2] - release); k <= std::min(box.hi[2], at[2] + 1 + release); ++k)
        for (int64_t j = std::max(box.lo[1], at[1] - release); j <= std::min(box.hi[1], at[1] + 1 + release); ++j)
          for (int64_t i = std::max(box.lo[0], at[0] - release); i <= std::min(box.hi[0], at[0] + 1 + release); ++i)
            released.set(vat(i, j, k));
    }
    for (const OctreeNode* c : overwrite) {
      const int64_t at[3] = {c->x >> f.finest, c->y >> f.finest, c->z >> f.finest};
      if (at[0] < box.lo[0] || at[1] < box.lo[1] || at[2] < box.lo[2] || at[0] >= box.hi[0] || at[1] >= box.hi[1] ||
          at[2] >= box.hi[2])
        continue;
      for (int g = 0; g < 8; ++g) released.set(vat(at[0] + (g & 1), at[1] + ((g >> 1) & 1), at[2] + ((g >> 2) & 1)));
    }
    for (size_t w = 0; w < known.bits.size(); ++w) {
      released.bits[w] &= known.bits[w];
      known.bits[w] &= ~released.bits[w];
    }
  }
  known.countRanks();
  grid->knownValue.resize(known.count());
  // A vertex that several usable cells hold takes the last one's value, as
  // one walk over the cells would leave it: a layer of values at a time,
  // then its known ones in order.
  std::vector<std::vector<float>> layerOf(size_t(resolveThreads(threads)), std::vector<float>(size_t(nx * ny)));
  usableCorners(
      [&](const OctreeNode* leaf, int c, int64_t i, int64_t j, int64_t, int worker) {
        layerOf[size_t(worker)][size_t(j * nx + i)] = *leaf->cornerValue(c);
      },
      [&](int64_t k, int worker) {
        const std::vector<float>& layer = layerOf[size_t(worker)];
        for (int64_t j = 0; j < ny; ++j) {
          const size_t w0 = known.at(0, j, k) >> 6;
          size_t at = known.before[w0];
          for (size_t w = w0; w < w0 + known.words; ++w)
            for (uint64_t bits = known.bits[w]; bits; bits &= bits - 1)
              grid->knownValue[at++] = layer[size_t(j * nx) + (w - w0) * 64 + size_t(__builtin_ctzll(bits))];
        }
      });
  std::vector<std::vector<float>>().swap(layerOf);
  std::vector<std::vector<const OctreeNode*>>().swap(finestOf);
  std::vector<std::vector<uint8_t>>().swap(usableOf);
  const GridSolve solved = grid->solve(tolerance, maxSweeps, threads);
  out.sweeps = solved.sweeps;
  out.residual = solved.residual;
  auto valueAt = [&](int64_t i, int64_t j, int64_t k, bool& defined) {
    return grid->value(i - box.lo[0], j - box.lo[1], k - box.lo[2], defined);
  };
  // The arena corner of a vertex: the first finest cell of the box round it
  // that has one (the cells below first, then those above, each in cell
  // order), or NoCorner. Looked up from `near`, the last leaf found.
  auto sharedCorner = [&](int64_t vi, int64_t vj, int64_t vk, const OctreeNode*& near) {
    for (int64_t k = vk - 1; k <= vk; ++k) {
      if (k < box.lo[2] || k >= box.hi[2]) continue;
      for (int64_t j = vj - 1; j <= vj; ++j)
        for (int64_t i = vi - 1; i <= vi; ++i) {
          if (i < box.lo[0] || j < box.lo[1] || i >= box.hi[0] || j >= box.hi[1] || !finestBefore.test(cat(i, j, k)))
            continue;
          near = f.leafFrom(near, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(k << f.finest));
          const int c = int(vi - i) + 2 * int(vj - j) + 4 * int(vk - k);
          if (near->hasCorner(c)) return near->corner(c);
        }
    }
    return NoCorner;
  };

  // Released vertices of existing cells take the solved values, so that old
  // and new cells are one surface.
  const OctreeNode* leaf = nullptr;
  const OctreeNode* near = nullptr;
  for (int64_t k = box.lo[2]; k < box.hi[2]; ++k)
    for (int64_t j = box.lo[1]; j < box.hi[1]; ++j)
      for (int64_t i = box.lo[0]; i < box.hi[0]; ++i) {
        if (!finestBefore.test(cat(i, j, k))) continue;
        bool changed = false;
        for (int c = 0; c < 8; ++c) {
          const int64_t vi = i + (c & 1), vj = j + ((c >> 1) & 1), vk = k + ((c >> 2) & 1);
          if (!released.test(vat(vi, vj, vk))) continue;
          bool defined;
          const double v = valueAt(vi, vj, vk, defined);
          if (!defined) continue;
          const uint32_t corner = sharedCorner(vi, vj, vk, near);
          if (corner == NoCorner) continue;
          float* const values = octree.cornerValue(corner);
          values[0] = float(v);
          values[1] = float(v);
          out.touched.push_back(packIndex(vi, vj, vk));
          changed = true;
        }
        if (changed) {
          leaf = f.leafFrom(leaf, int32_t(i << f.finest), int32_t(j << f.finest), int32_t(k << f.finest));
          out.rewritten.push_back(const_cast<OctreeNode*>(leaf));
        }
      }

  // Cells to grow: new ones whose corners change sign, in pieces (26-adjacent);
  // a piece must touch a measured finest cell that the surface crosses.
  auto crosses = [&](int64_t i, int64_t j, int64_t k, bool& ok) {
    bool neg = false, pos = false;
    ok = true;
    for (int c = 0; c < 8; ++c) {
      bool defined;
      const double v = valueAt(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1), defined);
      if (!defined) ok = false;
      (v > 0.0 ? pos : neg) = true;
    }
    return neg && pos;
  };
  // The wanted cells are a thin sheet of the box: listed in cell order, with
  // their pieces beside them, found by binary search. Only cells with a
  // solved corner or a crossing at the start are read.
  std::vector<size_t> layers(size_t(box.hi[2] - box.lo[2]));
  std::iota(layers.begin(), layers.end(), size_t(1));
  const std::vector<uint32_t> wanted =
      inChunks<uint32_t>(layers, threads, [&](size_t begin, size_t, std::vector<uint32_t>& part) {
        const int64_t k = box.lo[2] + int64_t(begin);
        for (int64_t j = box.lo[1]; j < box.hi[1]; ++j)
          for (int64_t i = box.lo[0]; i < box.hi[0]; ++i) {
            if (finestBefore.test(cat(i, j, k)) || !grid->mayCross(i - box.lo[0], j - box.lo[1], k - box.lo[2])) continue;
            bool ok;
            if (crosses(i, j, k, ok) && ok) part.push_back(uint32_t(cid(i, j, k)));
          }
      });
  auto wantedAt = [&](size_t id) {
    const auto it = std::lower_bound(wanted.begin(), wanted.end(), uint32_t(id));
    return it != wanted.end() && *it == id ? size_t(it - wanted.begin()) : wanted.size();
  };
  auto cellOf = [&](uint32_t id) {
    const uint32_t mx = uint32_t(nx - 1), my = uint32_t(ny - 1);
    return std::array<int64_t, 3>{box.lo[0] + int64_t(id % mx), box.lo[1] + int64_t((id / mx) % my),
                                  box.lo[2] + int64_t(id / (mx * my))};
  };
  std::vector<int> piece(wanted.size(), -1);
  std::vector<uint8_t> anchored;
  int pieces = 0;
  for (size_t w0 = 0; w0 < wanted.size(); ++w0) {
    if (piece[w0] >= 0) continue;
    bool touches = false;
    std::vector<std::array<int64_t, 3>> stack{cellOf(wanted[w0])};
    piece[w0] = pieces;
    while (!stack.empty()) {
      const auto [i, j, k] = stack.back();
      stack.pop_back();
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t a = i + dx, b = j + dy, c = k + dz;
            if (a < box.lo[0] || b < box.lo[1] || c < box.lo[2] || a >= box.hi[0] || b >= box.hi[1] || c >= box.hi[2])
              continue;
            const size_t id = cid(a, b, c);
            bool ok;
            if (finestBefore.test(cat(a, b, c))) {
              if (crosses(a, b, c, ok)) touches = true;
              continue;
            }
            const size_t w = wantedAt(id);
            if (w < wanted.size() && piece[w] < 0) {
              piece[w] = pieces;
              stack.push_back({a, b, c});
            }
          }
    }
    anchored.push_back(touches ? 1 : 0);
    ++pieces;
  }

  std::vector<std::array<int64_t, 3>> toMake;
  for (size_t w = 0; w < wanted.size(); ++w)
    if (anchored[size_t(piece[w])]) toMake.push_back(cellOf(wanted[w]));
  // Every split makes the eight cells of a block, so only the vertices of
  // the blocks of the cells to grow are read from here on: they move to a
  // short table and the arrays over the box go before the tree grows.
  std::vector<uint32_t> needed;
  for (const auto& [i, j, k] : toMake) {
    const int64_t bi = i & ~int64_t(1), bj = j & ~int64_t(1), bk = k & ~int64_t(1);
    for (int64_t c = bk; c <= bk + 2; ++c)
      for (int64_t b = bj; b <= bj + 2; ++b)
        for (int64_t a = bi; a <= bi + 2; ++a)
          if (a >= box.lo[0] && b >= box.lo[1] && c >= box.lo[2] && a <= box.hi[0] && b <= box.hi[1] && c <= box.hi[2])
            needed.push_back(uint32_t(vid(a, b, c)));
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  std::vector<float> neededValue(needed.size());
  std::vector<uint32_t> neededCorner(needed.size());
  for (size_t n = 0; n < needed.size(); ++n) {
    const int64_t i = box.lo[0] + int64_t(needed[n] % uint32_t(nx)), j = box.lo[1] + int64_t(needed[n] / uint32_t(nx) % uint32_t(ny)),
                  k = box.lo[2] + int64_t(needed[n] / uint32_t(nx * ny));
    bool defined;
    const double v = valueAt(i, j, k, defined);
    neededValue[n] = defined ? float(v) : UndefinedValue;
    neededCorner[n] = sharedCorner(i, j, k, near);
  }
  grid.reset();
  finestBefore = GridBits();
  released = GridBits();
  const std::vector<OctreeNode*> made = growFinestCells(octree, band, f, toMake);
  for (OctreeNode* cell : made) {
    const int64_t i = cell->x >> f.finest, j = cell->y >> f.finest, k = cell->z >> f.finest;
    const bool inside = i >= box.lo[0] && j >= box.lo[1] && k >= box.lo[2] && i < box.hi[0] && j < box.hi[1] &&
                        k < box.hi[2];
    for (int c = 0; c < 8; ++c) {
      if (!inside) break;
      const size_t n = size_t(
          std::lower_bound(needed.begin(), needed.end(), uint32_t(vid(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)))) -
          needed.begin());
      if (neededCorner[n] != NoCorner) {
        // A vertex some finest cell already had keeps its float, so the new
        // cell welds to it.
        cell->setCorner(c, neededCorner[n]);
        continue;
      }
      const float fv = neededValue[n];
      if (!cell->hasCorner(c)) cell->setCorner(c, octree.allocateCorner(fv));
      *cell->cornerValue(c) = fv;
      *cell->nextCornerValue(c) = fv;
      neededCorner[n] = cell->corner(c);
    }
    cell->boundary = 0;
    cell->state = FinestLeaf;
    const bool full = inside && definedCorners(*cell);
    cell->complete = full ? 1 : 0;
    cell->inBand = full ? 1 : 0;
    if (full) band.bandNodes.insert(cell);
  }
  out.made = std::move(made);
  return out;
}

// A grown patch still leaves the hole open where a usable cell among the
// given ones has a face that the zero level crosses and no usable finest
// cell behind it: the mesh ends at that face. Exact for the cells given, and
// costs a leaf lookup per crossed face.
bool leavesOpen(const Frame& f, const std::vector<const OctreeNode*>& cells) {
  for (const OctreeNode* cell : cells) {
    if (!f.usable(cell)) continue;
    for (int face = 0; face < 6; ++face) {
      const int axis = face / 2, up = face % 2;
      if (!zeroLevelCrosses(*cell, axis, up)) continue;
      const int32_t d = up ? f.step : -f.step;
      const OctreeNode* next = f.leafFrom(cell, cell->x + (axis == 0 ? d : 0), cell->y + (axis == 1 ? d : 0),
                                        cell->z + (axis == 2 ? d : 0));
      if (!f.usable(next)) return true;
    }
  }
  return false;
}

// Holes whose height field did not settle, or could not be stood up, take
// the volumetric fill. Holes whose rim boxes, grown by their radius, overlap
// share one region: the two rims of a tube cut through close together.
// Known vertices within this many finest cells of a rim cell are solved with
// the hole: 2 came out best on the torus scans (hole rms against 0, 3 and 5).
constexpr int ReleasedNearRim = 2;
// Relative residual at which the volumetric solve stops: only the sign of
// the field and its zero crossings matter; 1e-3 gave the same hole rms on
// the torus scans as 1e-4 and 1e-6 at a third of the time.
constexpr double VolumeTolerance = 1e-3;

struct FailedHole {
  size_t hole;
  const std::vector<OctreeNode*>* rim;
  double radiusCells;
  // Cells a grown patch wrote before it was found to leave the hole open:
  // their values are solved again, so the volumetric fill overwrites them.
  std::vector<const OctreeNode*> patched = {};
};

void fillFailed(Octree& octree, NarrowBand& band, const Frame& f, const HoleClosingParams& params,
                const std::vector<FailedHole>& failed, HoleClosingReport& report, std::vector<uint64_t>& touched,
                int threads) {
  if (failed.empty()) return;
  const int64_t side = int64_t(f.range) >> f.finest;
  std::vector<Region> boxes(failed.size());
  for (size_t h = 0; h < failed.size(); ++h) {
    Region& b = boxes[h];
    for (int a = 0; a < 3; ++a) b.lo[a] = side, b.hi[a] = 0;
    for (const OctreeNode* c : *failed[h].rim) {
      const int64_t at[3] = {c->x >> f.finest, c->y >> f.finest, c->z >> f.finest};
      for (int a = 0; a < 3; ++a) b.lo[a] = std::min(b.lo[a], at[a]), b.hi[a] = std::max(b.hi[a], at[a] + 1);
    }
  }
  std::vector<int> parent(failed.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t a = 0; a < failed.size(); ++a)
    for (size_t b = a + 1; b < failed.size(); ++b) {
      const double grow = failed[a].radiusCells + failed[b].radiusCells;
      bool overlap = true;
      for (int k = 0; k < 3; ++k)
        overlap = overlap && boxes[a].lo[k] - grow <= boxes[b].hi[k] && boxes[b].lo[k] - grow <= boxes[a].hi[k];
      if (overlap) {
        const int ra = findRoot(parent, int(a)), rb = findRoot(parent, int(b));
        if (ra != rb) parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
      }
    }
  for (size_t g = 0; g < failed.size(); ++g) {
    if (findRoot(parent, int(g)) != int(g)) continue;
    Region region = boxes[g];
    std::vector<size_t> members;
    double radius = 0;
    for (size_t h = 0; h < failed.size(); ++h)
      if (findRoot(parent, int(h)) == int(g)) {
        members.push_back(h);
        radius = std::max(radius, failed[h].radiusCells);
        for (int a = 0; a < 3; ++a)
          region.lo[a] = std::min(region.lo[a], boxes[h].lo[a]), region.hi[a] = std::max(region.hi[a], boxes[h].hi[a]);
      }
    // The filled surface bulges past the rim's box on a curved rim, by more
    // the larger the hole: margins of the band width alone left pieces
    // ending at the region's faces on the largest tube holes.
    // A patch that was grown and then found open is overwritten whole.
    for (size_t h : members)
      for (const OctreeNode* c : failed[h].patched) {
        const int64_t at[3] = {c->x >> f.finest, c->y >> f.finest, c->z >> f.finest};
        for (int a = 0; a < 3; ++a)
          region.lo[a] = std::min(region.lo[a], at[a] - 1), region.hi[a] = std::max(region.hi[a], at[a] + 2);
      }
    const int64_t margin = octree.narrowBandWidth + 3 + int64_t(std::ceil(radius / 8.0));
    for (int a = 0; a < 3; ++a) {
      // Even bounds: the blocks that a split makes lie inside the region.
      region.lo[a] = std::max<int64_t>(0, region.lo[a] - margin) & ~int64_t(1);
      region.hi[a] = std::min<int64_t>(side, (region.hi[a] + margin + 1) & ~int64_t(1));
    }
    std::vector<const OctreeNode*> rim, overwrite;
    for (size_t h : members) {
      rim.insert(rim.end(), failed[h].rim->begin(), failed[h].rim->end());
      overwrite.insert(overwrite.end(), failed[h].patched.begin(), failed[h].patched.end());
    }
    const VolumeResult r = fillVolume(octree, band, f, region, rim, ReleasedNearRim, VolumeTolerance,
                                      4 * params.maxSweeps, overwrite, threads);
    for (const OctreeNode* c : r.rewritten) report.filledCells.push_back(packCell(*c));
    touched.insert(touched.end(), r.touched.begin(), r.touched.end());
    long long complete = 0;
    for (const OctreeNode* c : r.made)
      if (c->complete) {
        report.filledCells.push_back(packCell(*c));
        ++complete;
      }
    // The region's cells go to its first hole; the others are closed with it.
    for (size_t m = 0; m < members.size(); ++m) {
      HoleReport& hole = report.holes[failed[members[m]].hole];
      hole.volume = true;
      // Rewritten band cells alone close a hole the band nearly spans.
      hole.closed = complete > 0 || !r.rewritten.empty();
      hole.sweeps += m == 0 ? r.sweeps : 0;
      hole.cellsAdded += m == 0 ? static_cast<long long>(r.made.size()) : 0;
      hole.residual = r.residual;
    }
    report.cellsAdded += static_cast<long long>(r.made.size());
    report.sweeps += r.sweeps;
  }
#ifdef __GLIBC__
  // The boxes' bits and vectors are gone: give their pages back, or the
  // mesh stacks on them.
  malloc_trim(0);
#endif
}

// Pieces of thin-band cells with no rim cell within twice the grouping reach:
// the holes that the band spans whole. Thin cells next to a rim are the
// band's extrapolation round a hole the rim test found, and that hole's own
// patch takes them.
std::vector<std::vector<OctreeNode*>> spannedHoles(const NarrowBand& band, const Frame& f, const BandScan& scan,
                                                   const std::vector<OctreeNode*>& rim, int reach, int threads) {
  // Zero-level cells within two cells of a point reached 5 cells or more
  // with a band of 5 on the torus and two-sphere scans at depth 6; half a
  // cell under the band width found every hole the band spans there.
  const double thin = band.octree->narrowBandWidth - 0.5;
  std::vector<std::vector<OctreeNode*>> out;
  const std::vector<OctreeNode*> cells = findSpanned(scan, f, thin, threads);
  if (cells.empty()) return out;
  const int64_t apart = 2 * int64_t(reach);
  auto bucketOf = [&](int64_t i, int64_t j, int64_t k) { return packIndex(i / apart, j / apart, k / apart); };
  std::unordered_map<uint64_t, std::vector<const OctreeNode*>> buckets;
  for (const OctreeNode* c : rim)
    buckets[bucketOf(c->x >> f.finest, c->y >> f.finest, c->z >> f.finest)].push_back(c);
  for (std::vector<OctreeNode*>& piece : groupRims(cells, f, reach)) {
    bool nearRim = false;
    for (size_t n = 0; n < piece.size() && !nearRim; ++n) {
      const int64_t i = piece[n]->x >> f.finest, j = piece[n]->y >> f.finest, k = piece[n]->z >> f.finest;
      for (int dz = -1; dz <= 1 && !nearRim; ++dz)
        for (int dy = -1; dy <= 1 && !nearRim; ++dy)
          for (int dx = -1; dx <= 1 && !nearRim; ++dx) {
            const int64_t bi = i / apart + dx, bj = j / apart + dy, bk = k / apart + dz;
            if (bi < 0 || bj < 0 || bk < 0) continue;
            const auto it = buckets.find(packIndex(bi, bj, bk));
            if (it == buckets.end()) continue;
            for (const OctreeNode* c : it->second) {
              const int64_t d = std::max({std::abs((c->x >> f.finest) - i), std::abs((c->y >> f.finest) - j),
                                          std::abs((c->z >> f.finest) - k)});
              if (d <= apart) nearRim = true;
            }
          }
    }
    if (!nearRim) out.push_back(std::move(piece));
  }
  return out;
}

// The zero-level cells of a spanned hole: usable finest cells that the zero
// level crosses, within `past` finest cells beyond the farthest thin cell
// from the thin cells' centre, in location-code order. They stand the patch
// on the hole's surface as a whole, not on its middle alone.
std::vector<OctreeNode*> spannedSurface(const Frame& f, const std::vector<OctreeNode*>& thin, double past) {
  V3 centre;
  for (const OctreeNode* c : thin) centre = centre + V3{double(c->x >> f.finest), double(c->y >> f.finest), double(c->z >> f.finest)};
  centre = centre * (1.0 / double(thin.size()));
  double radius = 0;
  for (const OctreeNode* c : thin)
    radius = std::max(radius, length(V3{double(c->x >> f.finest), double(c->y >> f.finest), double(c->z >> f.finest)} - centre));
  radius += past;
  const int64_t side = int64_t(f.range) >> f.finest;
  int64_t lo[3], hi[3];
  const double at[3] = {centre.x, centre.y, centre.z};
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max<int64_t>(0, int64_t(std::floor(at[a] - radius)));
    hi[a] = std::min<int64_t>(side - 1, int64_t(std::ceil(at[a] + radius)));
  }
  std::vector<OctreeNode*> out;
  for (int64_t k = lo[2]; k <= hi[2]; ++k)
    for (int64_t j = lo[1]; j <= hi[1]; ++j)
      for (int64_t i = lo[0]; i <= hi[0]; ++i) {
        if (length(V3{double(i), double(j), double(k)} - centre) > radius) continue;
        const OctreeNode* leaf = f.leafAt(int32_t(i << f.finest), int32_t(j << f.finest), int32_t(k << f.finest));
        if (!f.usable(leaf)) continue;
        bool neg = false, pos = false;
        for (int g = 0; g < 8; ++g) (*leaf->cornerValue(g) > 0.0f ? pos : neg) = true;
        if (neg && pos) out.push_back(const_cast<OctreeNode*>(leaf));
      }
  return out;
}

// Codes (packIndex, ascending) of the given finest cells and the cells next
// to them on every axis.
std::vector<uint64_t> dilatedCodes(const Frame& f, const std::vector<OctreeNode*>& cells) {
  std::vector<uint64_t> out;
  out.reserve(cells.size() * 27);
  for (const OctreeNode* c : cells) {
    const int64_t i = c->x >> f.finest, j = c->y >> f.finest, k = c->z >> f.finest;
    for (int64_t dz = -1; dz <= 1; ++dz)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx)
          if (i + dx >= 0 && j + dy >= 0 && k + dz >= 0) out.push_back(packIndex(i + dx, j + dy, k + dz));
  }
  sortUnique(out);
  return out;
}

bool checkParams(const HoleClosingParams& p, QString* error) {
  auto fail = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (p.signChange < 1 || p.signChange > 26) return fail(QString("sign change %1 outside 1..26").arg(p.signChange));
  if (p.undefined < 1 || p.undefined > 26) return fail(QString("undefined %1 outside 1..26").arg(p.undefined));
  if (!(p.maxHole > 0.0 && p.maxHole <= 10.0)) return fail(QString("max hole %1 outside (0, 10]").arg(p.maxHole));
  if (!(p.tolerance > 0.0 && p.tolerance <= 1.0)) return fail(QString("tolerance %1 outside (0, 1]").arg(p.tolerance));
  if (p.maxSweeps < 1 || p.maxSweeps > 100000) return fail(QString("max sweeps %1 outside 1..100000").arg(p.maxSweeps));
  if (p.shell < 2 || p.shell > 20) return fail(QString("shell %1 outside 2..20").arg(p.shell));
  if (!(p.pointSpacing >= 0.0 && std::isfinite(p.pointSpacing)))
    return fail(QString("point spacing %1 not finite and >= 0").arg(p.pointSpacing));
  if (p.threads < 0 || p.threads > 1024) return fail(QString("threads %1 outside 0..1024").arg(p.threads));
  return true;
}

}  // namespace

int HoleClosingReport::closedCount() const {
  int n = 0;
  for (const HoleReport& h : holes) n += h.closed ? 1 : 0;
  return n;
}

bool HoleClosingReport::isFilledCell(const OctreeNode& cell) const {
  return std::binary_search(filledCells.begin(), filledCells.end(), packCell(cell));
}

bool closeHoles(Octree& octree, NarrowBand& band, const HoleClosingParams& params, HoleClosingReport& report,
                QString* error) {
  report = HoleClosingReport();
  if (!checkParams(params, error)) return false;
  if (!octree.root || octree.depth < 1 || octree.depth > octree.rootLevel || !(octree.halfSize > 0.0f) ||
      band.octree != &octree) {
    if (error) *error = "no grid: the octree is empty or the band belongs to another octree";
    return false;
  }
  if (!octree.descriptorPool) octree.descriptorPool = std::make_unique<NodeStack>(32, true);
  const Frame f(octree);
  const double diagonal = std::max(double((octree.boxMax - octree.boxMin).getLength()), f.cell);

  const int threads = resolveThreads(params.threads);
  std::unique_ptr<BandScan> scan = std::make_unique<BandScan>(scanBand(octree, band, f, threads));
  std::vector<OctreeNode*> rim;
  for (OctreeNode* c : findRims(band, f, *scan, params.signChange, params.undefined, threads))
    if (definedCorners(*c)) rim.push_back(c);
  const int reach = std::clamp(octree.narrowBandWidth, 2, 8);
  struct Found {
    std::vector<OctreeNode*> cells;
    bool spanned;
  };
  std::vector<Found> pieces;
  for (std::vector<OctreeNode*>& piece : groupRims(rim, f, reach)) pieces.push_back({std::move(piece), false});
  // Holey 50k-point scan at depth 9, spacing 1.24 cells: 70 gaps between
  // points were taken for holes; at 0.62 cells (depth 8) none was.
  if (!(params.pointSpacing > 0.75 * double(octree.cellSize[octree.depth])))
    for (std::vector<OctreeNode*>& piece : spannedHoles(band, f, *scan, rim, reach, threads))
      pieces.push_back({std::move(piece), true});
  scan.reset();
  std::sort(pieces.begin(), pieces.end(),
            [](const Found& a, const Found& b) { return packCell(*a.cells.front()) < packCell(*b.cells.front()); });

  std::vector<FailedHole> failed;
  std::vector<uint64_t> touched;
  for (const Found& found : pieces) {
    const std::vector<OctreeNode*>& piece = found.cells;
    HoleReport hole;
    hole.rimCells = int(piece.size());
    hole.spanned = found.spanned;
    Patch patch;
    const int release = octree.narrowBandWidth + 1;
    // A spanned hole reaches about the band width past its thin cells; its
    // patch stands on the band's surface over all of it.
    const std::vector<OctreeNode*> surface = found.spanned ? spannedSurface(f, piece, release) : std::vector<OctreeNode*>();
    const std::vector<OctreeNode*>& standOn = found.spanned ? surface : piece;
    if (standOn.empty()) continue;
    const std::vector<uint64_t> unmeasured = found.spanned ? dilatedCodes(f, piece) : std::vector<uint64_t>();
    const bool oriented =
        buildPatch(f, standOn, release, threads, hole, patch, found.spanned ? &unmeasured : nullptr);
    double radius = 0;
    for (const OctreeNode* c : standOn) {
      const double size = double(int32_t(1) << c->level);
      radius = std::max(radius, length(f.toWorld({c->x + 0.5 * size, c->y + 0.5 * size, c->z + 0.5 * size}) -
                                       toV3(hole.centre)));
    }
    hole.size = radius / diagonal;
    // The band already closes a spanned hole: over the limit, or with nothing
    // across its plane that the band did not measure, its surface stays as
    // the band left it, and it is no hole of the report.
    if (found.spanned && hole.size > params.maxHole) continue;
    if (hole.size > params.maxHole) {
      report.holes.push_back(hole);
      continue;
    }
    if (!oriented) {
      failed.push_back({report.holes.size(), &piece, radius / f.cell});
      report.holes.push_back(hole);
      continue;
    }
    // The solve of this hole's patch was built above; a hole over the limit
    // never gets here, so its cost is only the column search.
    long long missing = 0;
    for (uint8_t s : patch.status) missing += s == Missing ? 1 : 0;
    hole.heights = missing;
    if (found.spanned && missing == 0) continue;
    if (missing == 0) {
      // A rim with nothing missing across its plane wraps round the surface.
      failed.push_back({report.holes.size(), &piece, radius / f.cell});
      report.holes.push_back(hole);
      continue;
    }
    // Curvature-weighted first; where that does not settle (steep or folded
    // data), the plain thin plate, which always does; neither: left open.
    const std::vector<double> measured = patch.height;
    bool settled = false;
    // The plain thin plate only where the rim lies nearly flat; a curved rim
    // (round a tube) goes to the volumetric fill instead, where a thin plate
    // that settles can still fold into stray pieces.
    const int attempts = patch.flatness >= 0.8 ? 2 : 1;
    // Slopes are re-frozen four times on the coarse levels; the finest level
    // of a patch with two coarser levels or more starts from slopes those
    // settled, and one round there moved the hole error on the scans tried
    // by at most a third either way (under 2% on the blob), for a quarter of
    // its sweeps. With fewer levels below it, one round left part of a small
    // hole on two spheres uncovered (coverage 0.71 against 0.88).
    const int levels = patch.levels;
    auto rounds = [levels](int attempt, int level) { return attempt == 0 && (level > 0 || levels < 2) ? 4 : 1; };
    for (int attempt = 0; attempt < attempts && !settled; ++attempt) {
      patch.height = measured;
      startHeights(patch);
      hole.sweeps = 0;
      for (int level = patch.levels; level >= 0; --level) {
        const int s = 1 << level;
        const SolveResult r = solveLevel(patch, s, params.tolerance, params.maxSweeps, rounds(attempt, level), attempt == 0);
        hole.sweeps += r.sweeps;
        hole.lastMove = r.lastMove;
        if (level > 0) prolong(patch, s);
      }
      settled = plausible(patch, radius / f.cell) && (attempt == 1 || hole.lastMove < SettledMove);
    }
    if (!settled) {
      failed.push_back({report.holes.size(), &piece, radius / f.cell});
      report.holes.push_back(hole);
      continue;
    }
    const std::vector<uint64_t> cells = shellCells(f, patch, params.shell);
    // Over the whole band thickness, so that no extrapolated vertex keeps a
    // side that the patch next to it contradicts.
    const int bandReach = std::max(params.shell, octree.narrowBandWidth + 2);
    const std::vector<OctreeNode*> rewritten =
        rewriteExtrapolated(f, patch, shellCells(f, patch, bandReach), bandReach, touched);
    const std::vector<OctreeNode*> fresh = growShell(octree, band, f, patch, cells);
    for (const OctreeNode* c : rewritten) report.filledCells.push_back(packCell(*c));
    for (const OctreeNode* c : fresh)
      if (c->complete) report.filledCells.push_back(packCell(*c));
    // A settled patch can still miss part of the hole (it ends short of the
    // rim, or folds into a piece of its own): then the volume takes it over.
    std::vector<const OctreeNode*> written(piece.begin(), piece.end());
    written.insert(written.end(), rewritten.begin(), rewritten.end());
    written.insert(written.end(), fresh.begin(), fresh.end());
    if (leavesOpen(f, written)) {
      written.erase(written.begin(), written.begin() + std::ptrdiff_t(piece.size()));
      hole.cellsAdded = static_cast<long long>(fresh.size());
      report.cellsAdded += hole.cellsAdded;
      report.sweeps += hole.sweeps;
      failed.push_back({report.holes.size(), &piece, radius / f.cell, written});
      report.holes.push_back(hole);
      continue;
    }
    hole.cellsAdded = static_cast<long long>(fresh.size());
    // Rewritten band cells alone close a hole the band nearly spans.
    hole.closed = !fresh.empty() || !rewritten.empty();
    report.cellsAdded += hole.cellsAdded;
    report.sweeps += hole.sweeps;
    report.holes.push_back(hole);
  }
  fillFailed(octree, band, f, params, failed, report, touched, threads);
  // A rewritten vertex is shared by up to eight finest cells: all of them now
  // carry invented values, not only the cell it was written through.
  sortUnique(touched);
  const int64_t mask = (int64_t(1) << 20) - 1;
  const OctreeNode* leaf = nullptr;
  for (uint64_t v : touched) {
    const int64_t i = int64_t(v) & mask, j = int64_t(v >> 20) & mask, k = int64_t(v >> 40) & mask;
    for (int c = 0; c < 8; ++c) {
      const int64_t a = i - (c & 1), b = j - ((c >> 1) & 1), l = k - ((c >> 2) & 1);
      if (a < 0 || b < 0 || l < 0) continue;
      leaf = f.leafFrom(leaf, int32_t(a << f.finest), int32_t(b << f.finest), int32_t(l << f.finest));
      if (leaf && leaf->level == f.finest) report.filledCells.push_back(packCell(*leaf));
    }
  }
  std::sort(report.filledCells.begin(), report.filledCells.end());
  report.filledCells.erase(std::unique(report.filledCells.begin(), report.filledCells.end()), report.filledCells.end());
  qDebug("Holes: %i found, %i closed, %lld cells added", static_cast<int>(report.holes.size()), report.closedCount(),
         report.cellsAdded);
  return true;
}

bool fillMeetsTheBox(const Octree& octree, const HoleClosingReport& report) {
  if (!octree.root) return false;
  const Frame f(octree);
  for (uint64_t packed : report.filledCells) {
    const int32_t x = int32_t(packed & 0xffff), y = int32_t((packed >> 16) & 0xffff), z = int32_t((packed >> 32) & 0xffff);
    if (x != 0 && y != 0 && z != 0 && x + f.step != f.range && y + f.step != f.range && z + f.step != f.range)
      continue;
    const OctreeNode* leaf = f.leafAt(x, y, z);
    if (!leaf || leaf->level != f.finest) continue;
    for (int c = 0; c < 8; ++c) {
      const int32_t vx = x + (c & 1) * f.step, vy = y + ((c >> 1) & 1) * f.step, vz = z + ((c >> 2) & 1) * f.step;
      const bool onFace = vx == 0 || vy == 0 || vz == 0 || vx == f.range || vy == f.range || vz == f.range;
      if (!onFace || !leaf->hasCorner(c)) continue;
      const float v = *leaf->cornerValue(c);
      if (!isUndefined(v) && v < 0.0f) return true;
    }
  }
  return false;
}
