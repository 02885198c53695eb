#include "reconstruction/marchingcubes.h"

#include "reconstruction/fieldqueries.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int FlushSize = 1 << 16;

// The text stream's default float form (general, six significant digits);
// the same digits, without a stream per number.
void appendPoint(QByteArray& out, const Vector3D& p) {
  out += QByteArray::number(static_cast<double>(p.x), 'g', 6);
  out += ' ';
  out += QByteArray::number(static_cast<double>(p.y), 'g', 6);
  out += ' ';
  out += QByteArray::number(static_cast<double>(p.z), 'g', 6);
}

// The twelve cube edges as (lower corner, higher corner): the four x edges,
// the four y edges, the four z edges, each set walked around its square.
constexpr int CubeEdges[12][2] = {{0, 1}, {2, 3}, {6, 7}, {4, 5}, {0, 2}, {1, 3},
                                  {5, 7}, {4, 6}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec unitCorner(int c) { return {double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)}; }

// Midpoint geometry of one configuration's cut edges, used only to orient and
// split the polygons while the table is built.
struct Config {
  int above = 0;
  int n = 0;
  int edge[12] = {};     // cube edge of point k
  int pointOf[12] = {};  // point of cube edge e, -1 when not cut

  bool isAbove(int corner) const { return (above >> corner) & 1; }
  Vec midpoint(int k) const {
    const int* e = CubeEdges[edge[k]];
    const Vec a = unitCorner(e[0]), b = unitCorner(e[1]);
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
  }
  // From the corner not above towards the corner above.
  Vec upward(int k) const {
    const int* e = CubeEdges[edge[k]];
    return isAbove(e[1]) ? unitCorner(e[1]) - unitCorner(e[0]) : unitCorner(e[0]) - unitCorner(e[1]);
  }
  // How well triangle (a, b, c), in written order, faces the corners above.
  double facing(int a, int b, int c) const {
    Vec nrm = cross(midpoint(b) - midpoint(a), midpoint(c) - midpoint(a));
    const double len = std::sqrt(dot(nrm, nrm));
    if (len == 0.0) return -1.0;
    Vec up = upward(a) + upward(b) + upward(c);
    const double upLen = std::sqrt(dot(up, up));
    return dot(nrm, up) / (len * (upLen > 0.0 ? upLen : 1.0));
  }
};

void buildEntry(int configuration, int32_t* out) {
  std::fill(out, out + MarchingCubesTable::EntrySize, -1);
  Config cfg;
  cfg.above = configuration;
  for (int e = 0; e < 12; ++e) {
    cfg.pointOf[e] = -1;
    if (cfg.isAbove(CubeEdges[e][0]) != cfg.isAbove(CubeEdges[e][1])) {
      cfg.pointOf[e] = cfg.n;
      cfg.edge[cfg.n++] = e;
    }
  }
  out[MarchingCubesTable::CountPlace] = cfg.n;
  out[MarchingCubesTable::TriangleCountPlace] = 0;
  if (cfg.n == 0) return;
  for (int k = 0; k < cfg.n; ++k) {
    out[MarchingCubesTable::LowerPlace + k] = CubeEdges[cfg.edge[k]][0];
    out[MarchingCubesTable::HigherPlace + k] = CubeEdges[cfg.edge[k]][1];
  }

  // Face segments, oriented so that the polygon they bound, walked in written
  // order, has its right-hand normal towards the corners above: with the
  // face's outward normal f and segment direction d, f x d must point up.
  int next[12];
  std::fill(next, next + 12, -1);
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      Vec outward = {0, 0, 0};
      (axis == 0 ? outward.x : axis == 1 ? outward.y : outward.z) = side ? 1.0 : -1.0;
      int cut[4], nc = 0;
      for (int e = 0; e < 12; ++e) {
        const int a = CubeEdges[e][0], b = CubeEdges[e][1];
        if (((a >> axis) & 1) == side && ((b >> axis) & 1) == side && cfg.pointOf[e] >= 0) cut[nc++] = cfg.pointOf[e];
      }
      int pairs[2][2], np = 0;
      if (nc == 2) {
        pairs[np][0] = cut[0];
        pairs[np++][1] = cut[1];
      } else if (nc == 4) {
        // Each above corner of the face is cut off by its own segment.
        for (int c = 0; c < 8; ++c) {
          if (((c >> axis) & 1) != side || !cfg.isAbove(c)) continue;
          int k = 0;
          for (int i = 0; i < 4; ++i) {
            const int* e = CubeEdges[cfg.edge[cut[i]]];
            if (e[0] == c || e[1] == c) pairs[np][k++] = cut[i];
          }
          ++np;
        }
      }
      for (int s = 0; s < np; ++s) {
        int p = pairs[s][0], q = pairs[s][1];
        const Vec d = cfg.midpoint(q) - cfg.midpoint(p);
        if (dot(cross(outward, d), cfg.upward(p) + cfg.upward(q)) < 0.0) std::swap(p, q);
        next[p] = q;
      }
    }
  }

  // Walk the closed polygons and fan each one from the point that gives the
  // best-facing worst triangle.
  bool used[12] = {};
  int m = 0;
  for (int start = 0; start < cfg.n; ++start) {
    if (used[start]) continue;
    int poly[12], len = 0;
    for (int p = start; p >= 0 && !used[p]; p = next[p]) {
      used[p] = true;
      poly[len++] = p;
    }
    int bestApex = 0;
    double bestScore = -2.0;
    for (int r = 0; r < len; ++r) {
      double worst = 2.0;
      for (int i = 1; i + 1 < len; ++i)
        worst = std::min(worst, cfg.facing(poly[r], poly[(r + i) % len], poly[(r + i + 1) % len]));
      if (worst > bestScore) {
        bestScore = worst;
        bestApex = r;
      }
    }
    for (int i = 1; i + 1 < len; ++i) {
      const int a = poly[bestApex], b = poly[(bestApex + i) % len], c = poly[(bestApex + i + 1) % len];
      // Table order is the written order reversed.
      int32_t* tri = out + MarchingCubesTable::TrianglePlace + 3 * m;
      tri[0] = c;
      tri[1] = b;
      tri[2] = a;
      ++m;
    }
  }
  out[MarchingCubesTable::TriangleCountPlace] = m;
}

}  // namespace

MarchingCubesTable::MarchingCubesTable() {
  for (int c = 0; c < 256; ++c) buildEntry(c, data[c]);
}

const MarchingCubesTable& MarchingCubesTable::instance() {
  static const MarchingCubesTable table;
  return table;
}

void polygonizeCell(const float values[8], float iso, CellPolygons& out) {
  int c = 0;
  for (int i = 0; i < 8; ++i)
    if (values[i] > iso) c |= 1 << i;
  out.configuration = c;
  out.n = 0;
  out.m = 0;
  if (c == 0 || c == 255) return;
  const int32_t* e = MarchingCubesTable::instance().entry(c);
  out.n = e[MarchingCubesTable::CountPlace];
  for (int k = 0; k < out.n; ++k) {
    const int a = e[MarchingCubesTable::LowerPlace + k], b = e[MarchingCubesTable::HigherPlace + k];
    out.lower[k] = a;
    out.higher[k] = b;
    // Exactly one of the two is above iso, so they differ.
    out.t[k] = (iso - values[a]) / (values[b] - values[a]);
  }
  out.m = e[MarchingCubesTable::TriangleCountPlace];
  for (int i = 0; i < 3 * out.m; ++i) out.triangles[i] = e[MarchingCubesTable::TrianglePlace + i];
}

bool isExtractableCell(const Octree& octree, const CellDescriptor& d) {
  const OctreeNode* node = d.node;
  return node && d.depth == octree.depth && node->state == FinestLeaf && node->complete == 1 &&
         hasDefinedCorners(*node);
}

void cellCornerPositions(const Octree& octree, const CellDescriptor& d, Vector3D out[8]) {
  const OctreeNode& n = *d.node;
  const uint32_t size = 1u << n.level;
  for (int i = 0; i < 8; ++i)
    out[i] = octree.vertexPosition(n.x + ((i & 1) ? size : 0), n.y + ((i & 2) ? size : 0), n.z + ((i & 4) ? size : 0));
}

MeshWriter::MeshWriter(Octree* t, const QString& name) : octree(t), fileName(name) {}

MeshWriter::~MeshWriter() = default;

bool MeshWriter::write(QString* error) {
  cellsPolygonized = 0;
  trianglesWritten = 0;
  // A device or a pipe cannot be replaced (and renaming over one would
  // destroy it): those are written in place.
  const QFileInfo info(fileName);
  const bool inPlace = info.exists() && !info.isFile() && !info.isDir();
  std::unique_ptr<QFileDevice> out;
  if (inPlace)
    out = std::make_unique<QFile>(fileName);
  else
    out = std::make_unique<QSaveFile>(fileName);
  if (!out->open(inPlace ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly)) {
    status = NotOpened;
    if (error) *error = QString("%1: could not be opened for writing (%2)").arg(fileName, out->errorString());
    return false;
  }
  file = out.get();
  status = Written;
  buffer.clear();
  buffer.reserve(FlushSize + 4096);
  if (octree) octree->traverse(*this);
  if (status == Written) flush();
  buffer.clear();
  file = nullptr;
  if (status == Written) {
    const bool done = inPlace ? out->flush() : static_cast<QSaveFile*>(out.get())->commit();
    if (!done) status = NotWritten;
  }
  if (status == Written) return true;
  // Read before cancelling: the reason of the write that came short.
  const QString reason = out->errorString();
  if (!inPlace) static_cast<QSaveFile*>(out.get())->cancelWriting();
  if (error) *error = QString("%1: could not be written (%2)").arg(fileName, reason);
  return false;
}

bool MeshWriter::flush() {
  if (file->write(buffer) != buffer.size()) status = NotWritten;
  buffer.resize(0);  // keeps the capacity
  return status == Written;
}

bool MeshWriter::visit(CellDescriptor& d) {
  if (!file || !isExtractableCell(*octree, d)) return true;
  float values[8];
  for (int i = 0; i < 8; ++i) values[i] = *d.node->cornerValue(i);
  CellPolygons cell;
  polygonizeCell(values, 0.0f, cell);
  ++cellsPolygonized;
  if (cell.m == 0) return true;
  Vector3D corner[8];
  cellCornerPositions(*octree, d, corner);
  // Each point is shared by several triangles of the cell: format it once.
  QByteArray text[12];
  for (int k = 0; k < cell.n; ++k)
    appendPoint(text[k], corner[cell.higher[k]] * cell.t[k] + corner[cell.lower[k]] * (1.0f - cell.t[k]));
  for (int j = 0; j < cell.m; ++j) {
    const int* tri = cell.triangles + 3 * j;
    buffer += text[tri[2]];
    buffer += ' ';
    buffer += text[tri[1]];
    buffer += ' ';
    buffer += text[tri[0]];
    buffer += "\r\n";
  }
  trianglesWritten += cell.m;
  // Writing on after a failed write would only lose more.
  return buffer.size() < FlushSize || flush();
}
