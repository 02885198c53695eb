#include "reconstruction/meshextraction.h"

#include "reconstruction/marchingcubes.h"

#include "host/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <unordered_map>

namespace {

// Vertex codes are at most 2^15 per axis: 16 bits each, two bits below for
// the edge's axis (3 marks a point that sits on the vertex itself).
uint64_t pointKey(uint32_t x, uint32_t y, uint32_t z, uint32_t axis) {
  return (static_cast<uint64_t>(x) << 34) | (static_cast<uint64_t>(y) << 18) | (static_cast<uint64_t>(z) << 2) | axis;
}

// The vertex code and axis a point key was made of.
uint32_t keyCode(uint64_t key, uint32_t c[3]) {
  c[0] = static_cast<uint32_t>(key >> 34) & 0xffffu;
  c[1] = static_cast<uint32_t>(key >> 18) & 0xffffu;
  c[2] = static_cast<uint32_t>(key >> 2) & 0xffffu;
  return static_cast<uint32_t>(key & 3u);
}

// One cell's cut points: position, and the key that every cell sharing
// the point computes for it.
struct CellPoints {
  CellPolygons polygons;
  Vector3D p[12];
  uint64_t key[12];
  uint32_t code[12][3];  // the point's vertex code (the edge's lower end)
  uint32_t axis[12];     // the edge's axis; 3 for a point on the vertex itself
};

// The value at the grid vertex of code c, when a leaf of the given level
// has it as its low corner and it is defined.
// near: a leaf close by to walk from, or null; set to the leaf found.
bool vertexValue(const Octree& octree, const uint32_t c[3], int level, float& value, const OctreeNode*& near) {
  const OctreeNode* leaf =
      near ? Octree::leafContaining(near, c[0], c[1], c[2]) : octree.leafContaining(c[0], c[1], c[2]);
  if (leaf) near = leaf;
  if (!leaf || leaf->level != level || leaf->x != c[0] || leaf->y != c[1] || leaf->z != c[2] || !leaf->hasCorner(0))
    return false;
  value = *leaf->cornerValue(0);
  return !isUndefined(value) && std::isfinite(value);
}

// The cut on the finest edge from code lo along axis, on the cubic through
// its two corner values and the next vertex's beyond each end: a distance
// field bends across a curved surface, and the straight line through two
// corners crosses the level short of where the field does (inside a convex
// part). False where a value is missing or the four do not rise one way.
bool cubicCut(const Octree& octree, const uint32_t lo[3], int axis, float iso, float& t) {
  const int level = octree.rootLevel - octree.depth;
  const uint32_t size = 1u << level;
  if (lo[axis] < size) return false;
  float f[4];
  const OctreeNode* near = nullptr;
  for (int i = 0; i < 4; ++i) {
    uint32_t c[3] = {lo[0], lo[1], lo[2]};
    c[axis] = c[axis] - size + static_cast<uint32_t>(i) * size;
    if (!vertexValue(octree, c, level, f[i], near)) return false;
  }
  const double a = double(f[0]) - iso, b = double(f[1]) - iso, c = double(f[2]) - iso, e = double(f[3]) - iso;
  if (!((a < b && b < c && c < e) || (a > b && b > c && c > e)) || (b > 0) == (c > 0)) return false;
  // Lagrange cubic through s = -1, 0, 1, 2; b and c bracket its root in (0, 1).
  auto value = [&](double s) {
    return -a * s * (s - 1) * (s - 2) / 6 + b * (s + 1) * (s - 1) * (s - 2) / 2 - c * (s + 1) * s * (s - 2) / 2 +
           e * (s + 1) * s * (s - 1) / 6;
  };
  double low = 0.0, high = 1.0;
  const bool lowNegative = b < 0;
  for (int i = 0; i < 30; ++i) {
    const double mid = 0.5 * (low + high);
    ((value(mid) < 0) == lowNegative ? low : high) = mid;
  }
  t = static_cast<float>(0.5 * (low + high));
  return t > 0.0f && t < 1.0f;
}

// Moves the cut points of measured cells onto the cubic along their edge;
// keys[v] is vertex v's point key. A point that any filled cell shares
// keeps its straight-line place: a fill's values are no distances.
void placeOnCubics(const Octree& octree, const std::vector<uint64_t>& keys, float iso, int threads, TriangleMesh& mesh) {
  const uint32_t size = 1u << (octree.rootLevel - octree.depth);
  parallelFor(keys.size(), threads, 4096, [&](size_t begin, size_t end, int) {
    for (size_t v = begin; v < end; ++v) {
      uint32_t lo[3];
      const int axis = static_cast<int>(keyCode(keys[v], lo));
      if (axis == 3 || (mesh.hasFilledFlags() && mesh.filled[v])) continue;
      float t;
      if (!cubicCut(octree, lo, axis, iso, t)) continue;
      uint32_t hi[3] = {lo[0], lo[1], lo[2]};
      hi[axis] += size;
      mesh.vertices[v] =
          octree.vertexPosition(hi[0], hi[1], hi[2]) * t + octree.vertexPosition(lo[0], lo[1], lo[2]) * (1.0f - t);
    }
  });
}

// False when the cell has no triangles.
bool cutPoints(const Octree& octree, const CellDescriptor& d, float iso, CellPoints& out) {
  const OctreeNode& n = *d.node;
  float values[8];
  for (int i = 0; i < 8; ++i) values[i] = *n.cornerValue(i);
  CellPolygons& cell = out.polygons;
  polygonizeCell(values, iso, cell);
  if (cell.m == 0) return false;
  Vector3D corner[8];
  cellCornerPositions(octree, d, corner);
  const uint32_t size = 1u << n.level;
  auto code = [&](int c, uint32_t o[3]) {
    o[0] = n.x + ((c & 1) ? size : 0);
    o[1] = n.y + ((c & 2) ? size : 0);
    o[2] = n.z + ((c & 4) ? size : 0);
  };
  for (int k = 0; k < cell.n; ++k) {
    const int lo = cell.lower[k], hi = cell.higher[k];
    const Vector3D p = corner[hi] * cell.t[k] + corner[lo] * (1.0f - cell.t[k]);
    uint32_t* c = out.code[k];
    uint32_t axis;
    if (p == corner[lo] || p == corner[hi]) {
      code(p == corner[lo] ? lo : hi, c);
      axis = 3;
    } else {
      code(lo, c);
      const int bit = lo ^ hi;
      axis = bit == 1 ? 0 : bit == 2 ? 1 : 2;
    }
    out.p[k] = p;
    out.axis[k] = axis;
    out.key[k] = pointKey(c[0], c[1], c[2], axis);
  }
  return true;
}

// Drops a triangle that collapsed to a line or a point.
void addTriangle(TriangleMesh& mesh, const std::array<uint32_t, 3>& t) {
  if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return;
  const Vector3D& a = mesh.vertices[t[0]];
  // Three distinct points on a line; not seen in practice, kept out all the same.
  if (Vector3D::crossProduct(mesh.vertices[t[1]] - a, mesh.vertices[t[2]] - a).getSquaredLength() == 0.0f) return;
  mesh.triangles.push_back(t);
}

// A leaf's cell, visited when marching cubes can cut it.
template <class Visit>
void visitLeaf(const Octree& octree, OctreeNode* node, int depth, const Visit& visit) {
  CellDescriptor d;
  d.node = node;
  d.depth = depth;
  if (isExtractableCell(octree, d)) visit(d);
}

// Progress shares, passed on at most every hundredth or 100 ms, the last
// always.
struct Shares {
  double reported = 0.0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  bool due(double share, bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!last && share < reported + 0.01 && now - at < std::chrono::milliseconds(100)) return false;
    reported = std::max(reported, std::min(share, 1.0));
    at = now;
    return true;
  }
};

class Extractor {
public:
  Extractor(const Octree& t, const MeshExtractionParams& p, TriangleMesh& m) : octree(t), params(p), mesh(m) {}

  // Pre-order, children in octant order: the writer's cell order. before is
  // the share of the root's volume that comes before node.
  void walk(OctreeNode* node, int depth, double before = 0.0) {
    if (params.progress && depth <= ProgressDepth && !report(before)) return;
    if (!node->children) {
      visitLeaf(octree, node, depth, [this](const CellDescriptor& d) { polygonize(d); });
      return;
    }
    const double eighth = std::ldexp(1.0, -3 * (depth + 1));
    for (int i = 0; i < 8 && !overflow && !cancelled; ++i)
      if (node->children[i]) walk(node->children[i], depth + 1, before + i * eighth);
  }

  // The last report, of the whole walk.
  bool finish() { return !params.progress || (!cancelled && report(1.0, true)); }

  bool overflow = false;
  bool cancelled = false;
  std::vector<uint64_t> keys;  // each vertex's point key, with cubic cuts

private:
  // Nodes up to this depth report: 8^4 steps.
  static constexpr int ProgressDepth = 4;

  bool report(double share, bool last = false) {
    if (cancelled) return false;
    if (!shares.due(share, last)) return true;
    cancelled = !params.progress(shares.reported);
    return !cancelled;
  }

  Shares shares;

  uint32_t pointIndex(uint64_t key, const Vector3D& p, bool filled) {
    const auto [it, inserted] = points.emplace(key, static_cast<uint32_t>(mesh.vertices.size()));
    if (inserted) {
      if (mesh.vertices.size() >= std::numeric_limits<uint32_t>::max()) {
        overflow = true;
        return 0;
      }
      mesh.vertices.push_back(p);
      if (params.cubicCuts) keys.push_back(key);
      if (params.filledCell) mesh.filled.push_back(filled ? 1 : 0);
    } else if (filled) {
      mesh.filled[it->second] = 1;
    }
    return it->second;
  }

  void polygonize(const CellDescriptor& d) {
    CellPoints cell;
    if (!cutPoints(octree, d, params.iso, cell)) return;
    const bool filled = params.filledCell && params.filledCell(*d.node);
    uint32_t index[12];
    for (int k = 0; k < cell.polygons.n; ++k) {
      index[k] = pointIndex(cell.key[k], cell.p[k], filled);
      if (overflow) return;
    }
    for (int j = 0; j < cell.polygons.m; ++j) {
      const int* tri = cell.polygons.triangles + 3 * j;
      // The writer's order: table order reversed.
      addTriangle(mesh, {index[tri[2]], index[tri[1]], index[tri[0]]});
    }
  }

  const Octree& octree;
  const MeshExtractionParams& params;
  TriangleMesh& mesh;
  std::unordered_map<uint64_t, uint32_t> points;
};

// The same mesh on threads: the tree is cut into subtrees a few levels down,
// each extracted on its own with its own point numbers, and the pieces are
// joined in walk order. A point gets its number where the serial walk would
// first meet it: new points of a piece come in the piece's own first-use
// order, after those of the pieces before it. Only points on a subtree's
// faces can be met by another piece, so only those go through the shared map.
class ThreadedExtractor {
public:
  ThreadedExtractor(const Octree& t, const MeshExtractionParams& p, TriangleMesh& m, int threads)
      : octree(t), params(p), mesh(m), threads(threads) {}

  // False when cancelled or out of 32-bit vertex numbers (overflow set).
  bool run() {
    collect(octree.root, 0);
    const uint64_t total = uint64_t(1) << (3 * SplitDepth);
    auto extractPiece = [&](size_t begin, size_t end, int worker) {
      for (size_t i = begin; i < end; ++i) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        extract(pieces[i]);
        done += uint64_t(1) << (3 * (SplitDepth - pieces[i].depth));
        // Only the calling thread reports: the first half of the shares.
        if (worker == 0 && params.progress && !report(0.5 * double(done.load()) / double(total))) cancelled = true;
      }
    };
    parallelFor(pieces.size(), threads, 1, extractPiece);
    if (cancelled) return false;
    // The join is the caller's alone, so it reports the second half in walk
    // order however the threads shared the first.
    if (!join(total)) return false;
    return !overflow && (!params.progress || report(1.0, true));
  }

  bool overflow = false;
  std::vector<uint64_t> keys;  // each vertex's point key, with cubic cuts

private:
  static constexpr int SplitDepth = 3;

  struct Piece {
    OctreeNode* root = nullptr;
    int depth = 0;
    std::vector<uint64_t> keys;  // per point, first-use order
    std::vector<Vector3D> positions;
    std::vector<uint8_t> flags;  // Filled, OnFace
    std::vector<std::array<uint32_t, 3>> triangles;  // piece numbers, none dropped yet
  };
  enum : uint8_t { Filled = 1, OnFace = 2 };

  void collect(OctreeNode* node, int depth) {
    if (depth == SplitDepth || !node->children) {
      pieces.emplace_back();
      pieces.back().root = node;
      pieces.back().depth = depth;
      return;
    }
    for (int i = 0; i < 8; ++i)
      if (node->children[i]) collect(node->children[i], depth + 1);
  }

  void extract(Piece& piece) {
    std::unordered_map<uint64_t, uint32_t> points;
    const OctreeNode& r = *piece.root;
    const uint32_t lo[3] = {r.x, r.y, r.z};
    const uint32_t size = 1u << r.level;
    auto onFace = [&](const uint32_t c[3], uint32_t axis) {
      // An edge along an axis reaches no cell beyond the faces across it.
      for (uint32_t a = 0; a < 3; ++a)
        if (a != axis && (c[a] == lo[a] || c[a] == lo[a] + size)) return true;
      return false;
    };
    walk(piece.root, piece.depth, [&](const CellDescriptor& d) {
      CellPoints cell;
      if (!cutPoints(octree, d, params.iso, cell)) return;
      const uint8_t filled = params.filledCell && params.filledCell(*d.node) ? Filled : 0;
      uint32_t index[12];
      for (int k = 0; k < cell.polygons.n; ++k) {
        const auto [it, inserted] = points.emplace(cell.key[k], static_cast<uint32_t>(piece.keys.size()));
        if (inserted) {
          piece.keys.push_back(cell.key[k]);
          piece.positions.push_back(cell.p[k]);
          piece.flags.push_back(uint8_t(filled | (onFace(cell.code[k], cell.axis[k]) ? OnFace : 0)));
        } else {
          piece.flags[it->second] |= filled;
        }
        index[k] = it->second;
      }
      for (int j = 0; j < cell.polygons.m; ++j) {
        const int* tri = cell.polygons.triangles + 3 * j;
        piece.triangles.push_back({index[tri[2]], index[tri[1]], index[tri[0]]});
      }
    });
  }

  template <class Visit>
  void walk(OctreeNode* node, int depth, const Visit& visit) {
    if (!node->children) {
      visitLeaf(octree, node, depth, visit);
      return;
    }
    for (int i = 0; i < 8; ++i)
      if (node->children[i]) walk(node->children[i], depth + 1, visit);
  }

  // False when cancelled.
  bool join(uint64_t total) {
    uint64_t joined = 0;
    std::unordered_map<uint64_t, uint32_t> shared;
    std::vector<uint32_t> number;
    const bool flags = bool(params.filledCell);
    for (Piece& piece : pieces) {
      number.resize(piece.keys.size());
      for (size_t i = 0; i < piece.keys.size(); ++i) {
        const bool filled = piece.flags[i] & Filled;
        if (piece.flags[i] & OnFace) {
          const auto [it, inserted] = shared.emplace(piece.keys[i], static_cast<uint32_t>(mesh.vertices.size()));
          if (!inserted) {
            if (filled) mesh.filled[it->second] = 1;
            number[i] = it->second;
            continue;
          }
        }
        if (mesh.vertices.size() >= std::numeric_limits<uint32_t>::max()) {
          overflow = true;
          return true;
        }
        number[i] = static_cast<uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back(piece.positions[i]);
        if (params.cubicCuts) keys.push_back(piece.keys[i]);
        if (flags) mesh.filled.push_back(filled ? 1 : 0);
      }
      for (const auto& t : piece.triangles) addTriangle(mesh, {number[t[0]], number[t[1]], number[t[2]]});
      joined += uint64_t(1) << (3 * (SplitDepth - piece.depth));
      piece = Piece();
      if (params.progress && joined < total && !report(0.5 + 0.5 * double(joined) / double(total))) return false;
    }
    return true;
  }

  bool report(double share, bool last = false) { return !shares.due(share, last) || params.progress(shares.reported); }

  const Octree& octree;
  const MeshExtractionParams& params;
  TriangleMesh& mesh;
  int threads;
  std::vector<Piece> pieces;
  std::atomic<uint64_t> done{0};
  std::atomic<bool> cancelled{false};
  Shares shares;
};

}  // namespace

bool extractMesh(const Octree& octree, const MeshExtractionParams& params, TriangleMesh& mesh, QString* error) {
  mesh = TriangleMesh();
  if (!std::isfinite(params.iso)) {
    if (error) *error = QString("iso %1 must be a finite number").arg(params.iso);
    return false;
  }
  if (params.threads < 0 || params.threads > 1024) {
    if (error) *error = QString("thread count %1 outside 0..1024").arg(params.threads);
    return false;
  }
  if (!octree.root) {
    if (!params.progress || params.progress(1.0)) return true;
    if (error) *error = "cancelled";
    return false;
  }
  const int threads = resolveThreads(params.threads);
  bool overflow = false, done = true;
  std::vector<uint64_t> keys;
  if (threads > 1) {
    ThreadedExtractor extractor(octree, params, mesh, threads);
    done = extractor.run();
    overflow = extractor.overflow;
    keys = std::move(extractor.keys);
  } else {
    Extractor extractor(octree, params, mesh);
    extractor.walk(octree.root, 0);
    overflow = extractor.overflow;
    done = overflow || extractor.finish();
    keys = std::move(extractor.keys);
  }
  if (!overflow && !done) {
    mesh = TriangleMesh();
    if (error) *error = "cancelled";
    return false;
  }
  if (overflow) {
    mesh = TriangleMesh();
    if (error) *error = QString("more than %1 mesh vertices").arg(std::numeric_limits<uint32_t>::max());
    return false;
  }
  if (params.cubicCuts) placeOnCubics(octree, keys, params.iso, threads, mesh);
  removeUnusedVertices(mesh);  // points whose every triangle collapsed
  return true;
}
