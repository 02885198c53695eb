#include "host/neighbourhood.h"

#include "host/parallel.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The metric every answer is ranked by: float squares summed x, y, z.
float squaredDistanceOf(const Vector3D& a, const Vector3D& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Leaves of at most this many points. On the field's walk-order nearest-point
// queries (bench_knn) 32 ran 1.1x faster than 12 and 16, and larger leaves
// slowed the 15-nearest; the cleaning's 10 and 40 nearest hardly changed.
constexpr int LeafSize = 32;
// Below this many points one thread builds the tree; above, the subtrees
// under the first levels are built on the process's default thread count.
constexpr int ThreadedBuildPoints = 1 << 16;
constexpr int ThreadedLevels = 3;

struct Box {
  float low[3], high[3];
};

}  // namespace

// A k-d tree over the finite points only: a NaN or infinite coordinate would
// spoil the split bounds and hide sound points. Nodes lie in one array in
// depth-first order, an inner node's first child right after it. The points
// are copied in leaf order, so a leaf scans contiguous memory; arrayIndex
// maps a slot back to the caller's index, and then lists the non-finite points.
struct NeighbourHood::Index {
  // Inner: the split axis (0..2), the largest coordinate on that axis in the
  // first child and the smallest in the second; second = the second child.
  // Leaf: axis 3, slots [begin, end).
  struct Node {
    float low, high;
    uint32_t second;  // inner: the second child; leaf: begin
    uint32_t axisAndCount;  // axis in the low 2 bits; leaf: its point count above them
    int axis() const { return static_cast<int>(axisAndCount & 3u); }
    uint32_t end() const { return second + (axisAndCount >> 2); }
  };
  std::vector<Node> nodes;
  std::vector<Vector3D> ordered;  // and three more, so that a leaf reads four at a time
  std::vector<int> arrayIndex;
  int finiteCount = 0;
  Box bounds{};
  int depth = 0;  // nodes on the longest path from the root to a leaf

  Index(const Vector3D* positions, int count);
  Index() = default;
  int size() const { return finiteCount; }

private:
  struct Builder;
};

// Splits at the middle of the widest side of the cell (among the sides within
// a hair of the widest, the one whose points spread most), moved onto the
// nearest point when no point lies beyond it; a split that leaves one side
// far smaller than half takes half of a run of equal coordinates instead.
struct NeighbourHood::Index::Builder {
  const Vector3D* points;
  int* order;  // slot -> position in points, permuted in place

  float coordinate(uint32_t slot, int axis) const {
    const Vector3D& p = points[order[slot]];
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
  }

  void range(uint32_t begin, uint32_t end, int axis, float& low, float& high) const {
    low = high = coordinate(begin, axis);
    for (uint32_t i = begin + 1; i < end; ++i) {
      const float v = coordinate(i, axis);
      if (v < low) low = v;
      if (v > high) high = v;
    }
  }

  // Moves the slots below cut to the front of [begin, end), then those equal
  // to it; returns the offsets of the two boundaries from begin.
  void partition(uint32_t begin, uint32_t count, int axis, float cut, uint32_t& lim1, uint32_t& lim2) const {
    uint32_t left = 0, right = count - 1;
    for (;;) {
      while (left <= right && coordinate(begin + left, axis) < cut) ++left;
      while (right && left <= right && coordinate(begin + right, axis) >= cut) --right;
      if (left > right || !right) break;
      std::swap(order[begin + left], order[begin + right]);
      ++left;
      --right;
    }
    lim1 = left;
    right = count - 1;
    for (;;) {
      while (left <= right && coordinate(begin + left, axis) <= cut) ++left;
      while (right && left <= right && coordinate(begin + right, axis) > cut) --right;
      if (left > right || !right) break;
      std::swap(order[begin + left], order[begin + right]);
      ++left;
      --right;
    }
    lim2 = left;
  }

  // Chooses the split of [begin, end) within cell and partitions the slots:
  // the first child gets [begin, begin + returned).
  uint32_t split(uint32_t begin, uint32_t end, const Box& cell, int& axis, float& cut) const {
    const uint32_t count = end - begin;
    float widest = cell.high[0] - cell.low[0];
    for (int a = 1; a < 3; ++a) widest = std::max(widest, cell.high[a] - cell.low[a]);
    float spread = -1.0f;
    axis = 0;
    for (int a = 0; a < 3; ++a) {
      if (!(cell.high[a] - cell.low[a] > (1.0f - 0.00001f) * widest)) continue;
      float low, high;
      range(begin, end, a, low, high);
      if (high - low > spread) {
        axis = a;
        spread = high - low;
      }
    }
    const float middle = (cell.low[axis] + cell.high[axis]) / 2;
    float low, high;
    range(begin, end, axis, low, high);
    cut = middle < low ? low : (middle > high ? high : middle);
    uint32_t lim1, lim2;
    partition(begin, count, axis, cut, lim1, lim2);
    if (lim1 > count / 2) return lim1;
    if (lim2 < count / 2) return lim2;
    return count / 2;
  }

  // Appends the subtree over [begin, end) to out, its node indices counted
  // from out's start; leaves bounds with the points' own box.
  void build(uint32_t begin, uint32_t end, Box& bounds, std::vector<Node>& out) const {
    const size_t at = out.size();
    out.push_back(Node{});
    if (end - begin <= static_cast<uint32_t>(LeafSize)) {
      out[at].second = begin;
      out[at].axisAndCount = ((end - begin) << 2) | 3u;
      for (int a = 0; a < 3; ++a) range(begin, end, a, bounds.low[a], bounds.high[a]);
      return;
    }
    int axis;
    float cut;
    const uint32_t mid = begin + split(begin, end, bounds, axis, cut);
    Box first = bounds, second = bounds;
    first.high[axis] = cut;
    second.low[axis] = cut;
    build(begin, mid, first, out);
    out[at].second = static_cast<uint32_t>(out.size());
    build(mid, end, second, out);
    join(out[at], axis, first, second, bounds);
  }

  static void join(Node& node, int axis, const Box& first, const Box& second, Box& bounds) {
    node.low = first.high[axis];
    node.high = second.low[axis];
    node.axisAndCount = static_cast<uint32_t>(axis);
    for (int a = 0; a < 3; ++a) {
      bounds.low[a] = std::min(first.low[a], second.low[a]);
      bounds.high[a] = std::max(first.high[a], second.high[a]);
    }
  }
};

NeighbourHood::Index::Index(const Vector3D* positions, int count) {
  std::vector<Vector3D> finitePoints;
  std::vector<int> finiteIndex;
  const Vector3D* points = positions;
  size_t n = static_cast<size_t>(count);
  if (!std::all_of(positions, positions + count, isFinite)) {
    for (int i = 0; i < count; ++i)
      if (isFinite(positions[i])) {
        finitePoints.push_back(positions[i]);
        finiteIndex.push_back(i);
      }
    points = finitePoints.data();
    n = finitePoints.size();
  }
  arrayIndex.reserve(static_cast<size_t>(count));
  if (n > 0) {
    // The permutation is built where the index map will stay.
    arrayIndex.resize(n);
    for (size_t i = 0; i < n; ++i) arrayIndex[i] = static_cast<int>(i);
    Builder builder{points, arrayIndex.data()};
    const uint32_t size = static_cast<uint32_t>(n);
    for (int a = 0; a < 3; ++a) builder.range(0, size, a, bounds.low[a], bounds.high[a]);
    Box box = bounds;
    const int threads = n >= static_cast<size_t>(ThreadedBuildPoints) ? resolveThreads(0) : 1;
    if (threads <= 1) {
      nodes.reserve(4 * n / LeafSize + 1);
      builder.build(0, size, box, nodes);
    } else {
      // The first levels split here; the subtrees below them are built on
      // threads apart and spliced in depth-first order: the same nodes as
      // one pass makes.
      struct Top { uint32_t begin, end; Box cell; int axis; size_t first; };  // axis < 0: a part
      std::vector<Top> top;
      top.push_back(Top{0, size, box, -1, 0});
      for (size_t t = 0, levelEnd = 1, level = 0; t < top.size(); ++t) {
        if (t == levelEnd) { levelEnd = top.size(); ++level; }
        if (level == ThreadedLevels || top[t].end - top[t].begin <= static_cast<uint32_t>(LeafSize)) continue;
        float cut;
        int axis;
        const uint32_t mid = top[t].begin + builder.split(top[t].begin, top[t].end, top[t].cell, axis, cut);
        Box first = top[t].cell, second = top[t].cell;
        first.high[axis] = cut;
        second.low[axis] = cut;
        top[t].axis = axis;
        top[t].first = top.size();
        top.push_back(Top{top[t].begin, mid, first, -1, 0});
        top.push_back(Top{mid, top[t].end, second, -1, 0});
      }
      std::vector<size_t> parts;
      for (size_t t = 0; t < top.size(); ++t)
        if (top[t].axis < 0) parts.push_back(t);
      std::vector<std::vector<Node>> partNodes(top.size());
      parallelFor(parts.size(), threads, 1, [&](size_t from, size_t to, int) {
        for (size_t p = from; p < to; ++p) {
          Top& part = top[parts[p]];
          partNodes[parts[p]].reserve(4 * (part.end - part.begin) / LeafSize + 1);
          builder.build(part.begin, part.end, part.cell, partNodes[parts[p]]);
        }
      });
      nodes.reserve(4 * n / LeafSize + 1);
      struct Splice {
        std::vector<Top>& top;
        std::vector<std::vector<Node>>& partNodes;
        std::vector<Node>& nodes;
        // Leaves top[t].cell with the points' own box, as build does.
        void operator()(size_t t) {
          Top& node = top[t];
          if (node.axis < 0) {
            const uint32_t base = static_cast<uint32_t>(nodes.size());
            for (Node part : partNodes[t]) {
              if (part.axis() != 3) part.second += base;
              nodes.push_back(part);
            }
            std::vector<Node>().swap(partNodes[t]);
            return;
          }
          const size_t at = nodes.size();
          nodes.push_back(Node{});
          (*this)(node.first);
          nodes[at].second = static_cast<uint32_t>(nodes.size());
          (*this)(node.first + 1);
          Builder::join(nodes[at], node.axis, top[node.first].cell, top[node.first + 1].cell, node.cell);
        }
      };
      Splice{top, partNodes, nodes}(0);
    }
    std::vector<std::pair<uint32_t, int>> path = {{0u, 1}};
    while (!path.empty()) {
      const auto [at, level] = path.back();
      path.pop_back();
      depth = std::max(depth, level);
      if (nodes[at].axis() != 3) {
        path.push_back({at + 1, level + 1});
        path.push_back({nodes[at].second, level + 1});
      }
    }
    finiteCount = static_cast<int>(n);
    ordered.resize(n + 3);
    for (size_t i = 0; i < n; ++i) {
      ordered[i] = points[arrayIndex[i]];
      if (!finiteIndex.empty()) arrayIndex[i] = finiteIndex[static_cast<size_t>(arrayIndex[i])];
    }
  }
  if (n < static_cast<size_t>(count))
    for (int i = 0; i < count; ++i)
      if (!isFinite(positions[i])) arrayIndex.push_back(i);
}

namespace {

// The next float up from a squared distance (never negative, never NaN, and
// below infinity, or it would not have been offered).
float nextUp(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  ++bits;
  std::memcpy(&d, &bits, sizeof bits);
  return d;
}

// The k best by (squared distance, array index), sorted. Offered only points
// strictly below bound(); a full set answers just above its worst distance,
// so that ties still come in and are settled by index.
template <class Found>
class NearestSet {
public:
  NearestSet(Found* buffer, int capacity, const int* arrayIndex, float bound)
      : found(buffer), capacity(capacity), arrayIndex(arrayIndex), limit(bound) {}

  int size() const { return count; }
  float bound() const { return limit; }

  void add(float dist, uint32_t slot) {
    const int index = arrayIndex[slot];
    if (count == capacity && !before(dist, index, found[capacity - 1])) return;
    int i = count < capacity ? count++ : capacity - 1;
    for (; i > 0 && before(dist, index, found[i - 1]); --i) found[i] = found[i - 1];
    found[i].index = index;
    found[i].slot = static_cast<int>(slot);
    found[i].squaredDistance = dist;
    if (count == capacity)
      limit = nextUp(found[capacity - 1].squaredDistance);
  }

private:
  static bool before(float dist, int index, const Found& f) {
    return dist < f.squaredDistance || (dist == f.squaredDistance && index < f.index);
  }

  Found* found;
  int capacity;
  const int* arrayIndex;
  int count = 0;
  float limit;
};

// Offers set the points of slots [begin, end) below its bound, four at a time:
// the same float operations in the same order as the scalar metric, so the
// same bits. Reads up to three points past end.
template <class Set>
void scanLeaf(const Vector3D* points, uint32_t begin, uint32_t end, const float q[3], Set& set) {
  const __m128 qx = _mm_set1_ps(q[0]), qy = _mm_set1_ps(q[1]), qz = _mm_set1_ps(q[2]);
  for (uint32_t s = begin; s < end; s += 4) {
    const float* f = &points[s].x;
    const __m128 m0 = _mm_loadu_ps(f), m1 = _mm_loadu_ps(f + 4), m2 = _mm_loadu_ps(f + 8);
    // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3 -> one register per axis
    const __m128 t = _mm_shuffle_ps(m1, m2, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
    const __m128 u = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(1, 0, 3, 0));  // x0 x1 y1 z1
    const __m128 v = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(0, 0, 2, 1));  // y0 z0 y1 y1
    const __m128 w = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(1, 1, 2, 2));  // z0 z0 z1 z1
    const __m128 w2 = _mm_shuffle_ps(m2, m2, _MM_SHUFFLE(3, 3, 0, 0));  // z2 z2 z3 z3
    const __m128 x = _mm_shuffle_ps(u, t, _MM_SHUFFLE(2, 0, 1, 0));
    const __m128 y = _mm_shuffle_ps(v, t, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 z = _mm_shuffle_ps(w, w2, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 dx = _mm_sub_ps(qx, x), dy = _mm_sub_ps(qy, y), dz = _mm_sub_ps(qz, z);
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    int below = _mm_movemask_ps(_mm_cmplt_ps(d, _mm_set1_ps(set.bound())));
    if (end - s < 4) below &= (1 << (end - s)) - 1;
    if (!below) continue;
    float dist[4];
    _mm_storeu_ps(dist, d);
    for (int i = 0; i < 4; ++i)
      if ((below >> i) & 1 && dist[i] < set.bound()) set.add(dist[i], s + static_cast<uint32_t>(i));
  }
}

// Nearer child first, down to a leaf; each farther child waits on a stack
// with the squared gaps to its cell, and is entered only while their float
// sum lies below the set's bound. Each gap rounds a square no larger than any
// of the cell's points has on that axis, and rounding keeps order, so the sum
// never exceeds a point's own distance: no point the bound admits is passed
// over. The stack holds one cell per level at most (depth entries).
template <class Node, class Set, class Pending>
void searchTree(const Node* nodes, const Vector3D* points, const Box& bounds, const Vector3D& p, Set& set,
                Pending* stack) {
  const float q[3] = {p.x, p.y, p.z};
  Pending* top = stack;
  for (int a = 0; a < 3; ++a) {
    const float v = q[a];
    const float d = v < bounds.low[a] ? v - bounds.low[a] : (v > bounds.high[a] ? v - bounds.high[a] : 0.0f);
    top->gaps[a] = d * d;
  }
  top->node = 0;
  // Also false for a query with a NaN coordinate.
  if ((top->gaps[0] + top->gaps[1]) + top->gaps[2] < set.bound()) ++top;
  while (top != stack) {
    --top;
    if (!((top->gaps[0] + top->gaps[1]) + top->gaps[2] < set.bound())) continue;
    uint32_t at = top->node;
    float g0 = top->gaps[0], g1 = top->gaps[1], g2 = top->gaps[2];
    for (;;) {
      const Node& node = nodes[at];
      const int axis = node.axis();
      if (axis == 3) break;
      const float v = q[axis];
      const float toLow = v - node.low, toHigh = v - node.high;
      const bool firstNearer = toLow + toHigh < 0;
      const float cut = firstNearer ? toHigh : toLow;
      // A refitted tree's children may overlap on the axis: a query inside
      // the farther child's range has no gap to it.
      const float square = (firstNearer ? cut < 0.0f : cut > 0.0f) ? cut * cut : 0.0f;
      // The farther cell's gaps: this axis's grows to the cut's when larger.
      const float f0 = axis == 0 && square > g0 ? square : g0;
      const float f1 = axis == 1 && square > g1 ? square : g1;
      const float f2 = axis == 2 && square > g2 ? square : g2;
      top->node = firstNearer ? node.second : at + 1;
      top->gaps[0] = f0;
      top->gaps[1] = f1;
      top->gaps[2] = f2;
      top += (f0 + f1) + f2 < set.bound();
      at = firstNearer ? at + 1 : node.second;
    }
    const Node& leaf = nodes[at];
    scanLeaf(points, leaf.second, leaf.end(), q, set);
  }
}

}  // namespace

NeighbourHood::NeighbourHood(const Vector3D* positions, int count, int nofNeighbours) {
  setNofNeighbours(nofNeighbours);
  setPositions(positions, count);
}

NeighbourHood::~NeighbourHood() = default;

std::unique_ptr<NeighbourHood> NeighbourHood::share() const {
  std::unique_ptr<NeighbourHood> copy(new NeighbourHood(nullptr, 0, nofNeighbours));
  copy->positions = positions;
  copy->count = count;
  copy->treeSize = treeSize;
  copy->index = index;
  copy->ordered = ordered;
  copy->reserveFound();
  return copy;
}

std::unique_ptr<NeighbourHood> NeighbourHood::shareOver(const Vector3D* other, int otherCount) const {
  if (!other || otherCount != count || !index) return nullptr;
  int finite = 0;
  for (int i = 0; i < otherCount; ++i) finite += isFinite(other[i]);
  if (finite != treeSize) return nullptr;
  for (int t = 0; t < treeSize; ++t)
    if (std::memcmp(&other[index->arrayIndex[static_cast<size_t>(t)]], &ordered[t], sizeof(Vector3D)) != 0)
      return nullptr;
  std::unique_ptr<NeighbourHood> copy = share();
  copy->positions = other;
  return copy;
}

std::unique_ptr<NeighbourHood> NeighbourHood::refitOver(const Vector3D* other, int otherCount) const {
  if (!other || otherCount != count || !index) return nullptr;
  const Index& old = *index;
  const size_t n = static_cast<size_t>(treeSize);
  for (size_t t = 0; t < old.arrayIndex.size(); ++t)
    if (isFinite(other[old.arrayIndex[t]]) != (t < n)) return nullptr;
  auto moved = std::make_shared<Index>();
  Index& fit = *moved;
  fit.nodes = old.nodes;
  fit.arrayIndex = old.arrayIndex;
  fit.finiteCount = old.finiteCount;
  fit.depth = old.depth;
  fit.ordered.resize(old.ordered.size());
  for (size_t t = 0; t < n; ++t) fit.ordered[t] = other[old.arrayIndex[t]];
  // Children come after their parent (depth-first), so one backward sweep
  // has both children's boxes ready at every inner node.
  std::vector<Box> box(fit.nodes.size());
  for (size_t at = fit.nodes.size(); at-- > 0;) {
    Index::Node& node = fit.nodes[at];
    Box& b = box[at];
    if (node.axis() == 3) {
      for (int a = 0; a < 3; ++a) b.low[a] = std::numeric_limits<float>::infinity(), b.high[a] = -b.low[a];
      for (uint32_t t = node.second; t < node.end(); ++t)
        for (int a = 0; a < 3; ++a) {
          const float v = fit.ordered[t][a];
          b.low[a] = std::min(b.low[a], v);
          b.high[a] = std::max(b.high[a], v);
        }
      continue;
    }
    const Box& first = box[at + 1];
    const Box& second = box[node.second];
    const int axis = node.axis();
    node.low = first.high[axis];
    node.high = second.low[axis];
    for (int a = 0; a < 3; ++a) {
      b.low[a] = std::min(first.low[a], second.low[a]);
      b.high[a] = std::max(first.high[a], second.high[a]);
    }
  }
  if (!box.empty()) fit.bounds = box[0];
  std::unique_ptr<NeighbourHood> copy = share();
  copy->positions = other;
  copy->index = moved;
  copy->ordered = moved->ordered.data();
  return copy;
}

void NeighbourHood::setPositions(const Vector3D* newPositions, int newCount) {
  positions = newPositions;
  count = (newPositions && newCount > 0) ? newCount : 0;
  treeSize = 0;
  nofFound = 0;
  index.reset();
  ordered = nullptr;
  if (count == 0) return;
  index = std::make_shared<const Index>(positions, count);
  treeSize = index->size();
  ordered = index->ordered.data();
  reserveFound();
}

void NeighbourHood::setNofNeighbours(int k) {
  nofNeighbours = k > 0 ? k : 0;
  reserveFound();
  if (nofFound > nofNeighbours) nofFound = nofNeighbours;
}

void NeighbourHood::reserveFound() {
  const size_t levels = index ? static_cast<size_t>(index->depth) + 1 : 0;
  if (pending.size() < levels) pending.resize(levels);
  // Never more than the set holds: a k far above the count must not allocate for k.
  const size_t capacity = static_cast<size_t>(std::min(nofNeighbours, treeSize));
  if (found.size() < capacity) found.resize(capacity);
}

void NeighbourHood::setSourcePoint(const Vector3D& p) {
  nofFound = 0;
  const int capacity = nofNeighbours < treeSize ? nofNeighbours : treeSize;
  if (!index || capacity == 0) return;
  NearestSet<Found> result(found.data(), capacity, index->arrayIndex.data(), std::numeric_limits<float>::infinity());
  searchTree(index->nodes.data(), ordered, index->bounds, p, result, pending.data());
  nofFound = result.size();
  // The tree only offers points whose squared distance is below infinity, so a
  // finite query far enough out for the float squares to overflow misses
  // points, or all of them. Rank by the exact distance instead; such queries
  // are rare, a scan is fine.
  if (nofFound < capacity && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) scanFar(p, capacity);
}

void NeighbourHood::setSourcePointWithin(const Vector3D& p, float maxSquaredDistance) {
  if (!(maxSquaredDistance < std::numeric_limits<float>::infinity())) {
    setSourcePoint(p);
    return;
  }
  nofFound = 0;
  const int capacity = nofNeighbours < treeSize ? nofNeighbours : treeSize;
  if (!index || capacity == 0 || !(maxSquaredDistance > 0.0f)) return;
  NearestSet<Found> result(found.data(), capacity, index->arrayIndex.data(), maxSquaredDistance);
  searchTree(index->nodes.data(), ordered, index->bounds, p, result, pending.data());
  nofFound = result.size();
}

void NeighbourHood::scanFar(const Vector3D& p, int capacity) {
  std::vector<std::tuple<double, int, int>> ranked;
  ranked.reserve(static_cast<size_t>(treeSize));
  for (int t = 0; t < treeSize; ++t) {
    const Vector3D& q = index->ordered[static_cast<size_t>(t)];
    const double dx = double(q.x) - p.x, dy = double(q.y) - p.y, dz = double(q.z) - p.z;
    ranked.emplace_back(dx * dx + dy * dy + dz * dz, index->arrayIndex[static_cast<size_t>(t)], t);
  }
  std::partial_sort(ranked.begin(), ranked.begin() + capacity, ranked.end());
  for (int i = 0; i < capacity; ++i) {
    Found& f = found[static_cast<size_t>(i)];
    f.index = std::get<1>(ranked[static_cast<size_t>(i)]);
    f.slot = std::get<2>(ranked[static_cast<size_t>(i)]);
    f.squaredDistance = squaredDistanceOf(positions[f.index], p);
  }
  nofFound = capacity;
}

const std::vector<int>& NeighbourHood::spatialOrder() const {
  static const std::vector<int> none;
  return index ? index->arrayIndex : none;
}

namespace {

// Cyclic Jacobi rotations on a symmetric 3x3 matrix: a few sweeps reach double
// precision, with no special cases for repeated eigenvalues.
void jacobiEigen(double a[3][3], double values[3], double vectors[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) vectors[r][c] = r == c ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (off <= 1e-30 * diag || off == 0.0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = vectors[k][p], vkq = vectors[k][q];
          vectors[k][p] = c * vkp - s * vkq;
          vectors[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  for (int i = 0; i < 3; ++i) values[i] = a[i][i];
}

}  // namespace

namespace {
template <typename PointAt>
Vector3D principalNormal(int count, PointAt at) {
  if (count <= 0) return Vector3D();
  double mean[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const Vector3D& p = at(i);
    mean[0] += p.x; mean[1] += p.y; mean[2] += p.z;
  }
  for (double& m : mean) m /= count;
  double cov[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < count; ++i) {
    const Vector3D& p = at(i);
    const double d[3] = {p.x - mean[0], p.y - mean[1], p.z - mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
  }
  double values[3], vectors[3][3];
  jacobiEigen(cov, values, vectors);
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&values](int i, int j) { return values[i] < values[j]; });
  // The rotations stay orthonormal, so even a set that spans no plane (one or
  // two points, coincident or collinear ones) gets a unit normal: one
  // perpendicular to its line, or an axis. A zero normal would be written into
  // surfels and poison everything that normalises or orients it later.
  const int smallest = order[0];
  Vector3D n(static_cast<float>(vectors[0][smallest]), static_cast<float>(vectors[1][smallest]),
             static_cast<float>(vectors[2][smallest]));
  const float length = n.getLength();
  return length > 0.0f ? n / length : Vector3D();
}
}  // namespace

Vector3D NeighbourHood::computeNormal() const {
  return principalNormal(nofFound, [this](int i) -> const Vector3D& { return ordered[found[static_cast<size_t>(i)].slot]; });
}

Vector3D NeighbourHood::normalOf(const Vector3D* points, int count) {
  return principalNormal(count, [points](int i) -> const Vector3D& { return points[i]; });
}
