/*
 * Checks the path from corner signs to a mesh file: the table of triangles per sign pattern, the
 * polygons of one cell, and the writer that runs over a grid. Table rows are read into corner
 * pairs and compared by polygon outline, so the way a polygon is split does not matter. Written
 * files are parsed back, welded by exact coordinates and tested for closed edges and outward
 * facing. Further tests cover cells that have to be skipped and failed writes, which must leave an
 * earlier file as it was.
 */
#include "reconstruction/marchingcubes.h"

#include "tests/common/testsupport.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<int, int>;  // an intersection point as its corner pair
using Tri = std::array<Pair, 3>;   // written order

// One table row in readable form: n cut edges as corner pairs and m triangles made of those pairs
// instead of indices.
struct Entry {
  int n, m;
  std::vector<Pair> points;
  std::vector<Tri> written;  // triangles as the file writes them (c, b, a)
};

// Unpacks the flat integer row. The triangle places hold indices into the point list, and each
// triple is turned round here so that later checks see the winding found in the file.
Entry readEntry(int config) {
  const int32_t* e = MarchingCubesTable::instance().entry(config);
  Entry out;
  out.n = e[MarchingCubesTable::CountPlace];
  out.m = e[MarchingCubesTable::TriangleCountPlace];
  for (int k = 0; k < out.n; ++k)
    out.points.push_back({e[MarchingCubesTable::LowerPlace + k], e[MarchingCubesTable::HigherPlace + k]});
  for (int j = 0; j < out.m; ++j) {
    const int32_t* t = e + MarchingCubesTable::TrianglePlace + 3 * j;
    out.written.push_back({out.points[t[2]], out.points[t[1]], out.points[t[0]]});
  }
  return out;
}

// Directed edges of a triangle set that no opposite edge cancels: the
// polygon outlines, independent of how the polygons were split.
std::multiset<std::pair<Pair, Pair>> outline(const std::vector<Tri>& tris) {
  // A multiset keeps a directed edge that occurs twice, so a doubled triangle is not hidden. For a
  // quad split into (a, b, c) and (a, c, d), c to a and a to c cancel, which leaves ab, bc, cd and
  // da.
  std::multiset<std::pair<Pair, Pair>> edges;
  for (const Tri& t : tris)
    for (int i = 0; i < 3; ++i) {
      const auto reverse = std::make_pair(t[(i + 1) % 3], t[i]);
      auto it = edges.find(reverse);
      if (it != edges.end())
        edges.erase(it);
      else
        edges.insert({t[i], t[(i + 1) % 3]});
    }
  return edges;
}

// Bit number corner of the configuration is set when that corner is above the level: 9 is binary
// 1001, so corners 0 and 3.
bool isAbove(int config, int corner) { return (config >> corner) & 1; }

// The corner number holds the coordinates as bits, x lowest: corner 6 is (0, 1, 1).
Vector3D unitCorner(int c) { return Vector3D(float(c & 1), float((c >> 1) & 1), float((c >> 2) & 1)); }
Vector3D midpoint(Pair p) { return (unitCorner(p.first) + unitCorner(p.second)) * 0.5f; }
// Unit step along a cut edge from the corner not above to the one above. It relies on exactly one
// end being above, which holds for every cut edge.
Vector3D upward(int config, Pair p) {
  return isAbove(config, p.second) ? unitCorner(p.second) - unitCorner(p.first)
                                   : unitCorner(p.first) - unitCorner(p.second);
}

// An expected row. Point order and the diagonals chosen inside a polygon are free, because points
// are compared as sets and triangles by outline.
struct Row {
  int config;
  std::vector<Pair> points;
  std::vector<Tri> written;
};

TEST(MarchingCubesTable, TellingRowsMatchPointsAndPolygonOutlines) {
  // 9 has two above corners diagonal on one face and gets two separate triangles; its complement
  // 246 cuts the same six edges but joins them into one polygon of four triangles. On such a face
  // the above corners are kept apart, so complements cannot simply be the same triangles reversed.
  const std::vector<Row> rows = {
      {1, {{0, 1}, {0, 2}, {0, 4}}, {{{{0, 2}, {0, 1}, {0, 4}}}}},
      {3, {{0, 2}, {1, 3}, {0, 4}, {1, 5}}, {{{{0, 2}, {1, 3}, {1, 5}}}, {{{0, 4}, {0, 2}, {1, 5}}}}},
      {15, {{0, 4}, {1, 5}, {3, 7}, {2, 6}}, {{{{1, 5}, {2, 6}, {3, 7}}}, {{{1, 5}, {0, 4}, {2, 6}}}}},
      {9,
       {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {0, 4}, {3, 7}},
       {{{{0, 2}, {0, 1}, {0, 4}}}, {{{3, 7}, {1, 3}, {2, 3}}}}},
      {246,
       {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {0, 4}, {3, 7}},
       {{{{3, 7}, {2, 3}, {0, 2}}}, {{{0, 4}, {3, 7}, {0, 2}}}, {{{1, 3}, {3, 7}, {0, 4}}}, {{{0, 1}, {1, 3}, {0, 4}}}}},
      {129,
       {{0, 1}, {6, 7}, {0, 2}, {5, 7}, {0, 4}, {3, 7}},
       {{{{3, 7}, {6, 7}, {5, 7}}}, {{{0, 4}, {0, 2}, {0, 1}}}}},
      {126,
       {{0, 1}, {6, 7}, {0, 2}, {5, 7}, {0, 4}, {3, 7}},
       {{{{6, 7}, {3, 7}, {5, 7}}}, {{{0, 2}, {0, 4}, {0, 1}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("configuration " + std::to_string(row.config));
    const Entry e = readEntry(row.config);
    EXPECT_EQ(std::set<Pair>(e.points.begin(), e.points.end()), std::set<Pair>(row.points.begin(), row.points.end()));
    EXPECT_EQ(e.m, static_cast<int>(row.written.size()));
    EXPECT_EQ(outline(e.written), outline(row.written));
  }

  // 105 (corners 0, 3, 5, 6 above): all twelve edges, one triangle per above corner.
  const Entry e = readEntry(105);
  EXPECT_EQ(e.n, 12);
  ASSERT_EQ(e.m, 4);
  // A triangle that cuts off one corner has that corner in all three of its pairs: {0, 1}, {0, 2}
  // and {0, 4} share just 0. Intersecting the pairs finds it.
  std::set<int> cutOff;
  for (const Tri& t : e.written) {
    std::set<int> shared = {t[0].first, t[0].second};
    for (int i = 1; i < 3; ++i) {
      std::set<int> both;
      for (int c : {t[i].first, t[i].second})
        if (shared.count(c)) both.insert(c);
      shared = both;
    }
    ASSERT_EQ(shared.size(), 1u);
    cutOff.insert(*shared.begin());
  }
  EXPECT_EQ(cutOff, (std::set<int>{0, 3, 5, 6}));
}

// Every configuration against the rules: cut edges listed once, polygons
// closed and decided face by face, triangles facing the corners above.
TEST(MarchingCubesTable, EveryConfigurationObeysTheRules) {
  for (int config = 0; config < 256; ++config) {
    SCOPED_TRACE("configuration " + std::to_string(config));
    const int32_t* raw = MarchingCubesTable::instance().entry(config);
    const Entry e = readEntry(config);

    std::set<Pair> cut;
    for (int a = 0; a < 8; ++a)
      for (int bit = 0; bit < 3; ++bit) {
        const int b = a | (1 << bit);
        // b differs from a only where the bit was clear in a, so each of the twelve cube edges is
        // visited once, lower corner first, as in the table.
        if (b != a && isAbove(config, a) != isAbove(config, b)) cut.insert({a, b});
      }
    ASSERT_EQ(e.n, static_cast<int>(cut.size()));
    EXPECT_EQ(std::set<Pair>(e.points.begin(), e.points.end()), cut);
    if (config == 0 || config == 255) {
      EXPECT_EQ(e.m, 0);
    }
    // Five triangles fill the 15 index places of a row.
    ASSERT_LE(e.m, 5);
    // Unused places must hold -1, so leftover indices cannot pass for points or triangles.
    for (int k = e.n; k < 12; ++k) EXPECT_EQ(raw[MarchingCubesTable::LowerPlace + k], -1);
    for (int k = e.n; k < 12; ++k) EXPECT_EQ(raw[MarchingCubesTable::HigherPlace + k], -1);
    for (int i = 3 * e.m; i < 15; ++i) EXPECT_EQ(raw[MarchingCubesTable::TrianglePlace + i], -1);

    // Polygon outlines: exactly the face segments the rules ask for.
    std::set<std::pair<Pair, Pair>> expectedSegments;
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        std::vector<Pair> onFace;
        // A point lies on the face when both ends of its edge do, that is when both have the
        // face's bit on this axis.
        for (const Pair& p : cut)
          if (((p.first >> axis) & 1) == side && ((p.second >> axis) & 1) == side) onFace.push_back(p);
        // Going once round the four corners of a face, the state changes an even number of times.
        ASSERT_TRUE(onFace.size() == 0 || onFace.size() == 2 || onFace.size() == 4);
        if (onFace.size() == 2) expectedSegments.insert(std::minmax(onFace[0], onFace[1]));
        // With four cuts the above corners are diagonal, and each is cut off by its own segment.
        // The choice rests on the face's corners alone, so two cells sharing the face draw the
        // same segments and the mesh has no crack there.
        if (onFace.size() == 4) {
          for (int c = 0; c < 8; ++c) {
            if (((c >> axis) & 1) != side || !isAbove(config, c)) continue;
            std::vector<Pair> atCorner;
            for (const Pair& p : onFace)
              if (p.first == c || p.second == c) atCorner.push_back(p);
            // The two points are those on the two face edges that meet at this corner.
            ASSERT_EQ(atCorner.size(), 2u);
            expectedSegments.insert(std::minmax(atCorner[0], atCorner[1]));
          }
        }
      }
    const auto edges = outline(e.written);
    std::set<std::pair<Pair, Pair>> segments;
    std::map<Pair, int> outgoing, incoming;
    for (const auto& d : edges) {
      // Sorting the ends drops the direction. Opposite edges were already cancelled by outline, so
      // a repeat here means the same segment was left twice.
      EXPECT_TRUE(segments.insert(std::minmax(d.first, d.second)).second) << "segment twice";
      ++outgoing[d.first];
      ++incoming[d.second];
    }
    EXPECT_EQ(segments, expectedSegments);
    for (const Pair& p : cut) {
      // Indexing the map yields 0 for a point without an edge, so a cut that no polygon uses fails
      // here too. One edge in and one out makes the outline a set of closed loops.
      EXPECT_EQ(outgoing[p], 1);
      EXPECT_EQ(incoming[p], 1);
    }

    // Inside a polygon every triangle edge is shared by two triangles, in
    // opposite directions; outline edges are the only unpaired ones.
    std::map<std::pair<Pair, Pair>, int> directed;
    for (const Tri& t : e.written)
      for (int i = 0; i < 3; ++i) ++directed[{t[i], t[(i + 1) % 3]}];
    for (const auto& [d, count] : directed) {
      EXPECT_EQ(count, 1) << "directed edge used twice";
      const bool paired = directed.count({d.second, d.first}) > 0;
      // Each directed edge is either paired inside a polygon or part of the outline, not both and
      // not neither.
      EXPECT_NE(paired, edges.count(d) > 0);
    }
    // Each closed outline of k points is split into k - 2 triangles.
    std::map<Pair, Pair> next;
    // With one outgoing edge per point, following next returns to the start, and each walk below
    // covers one polygon.
    for (const auto& d : edges) next[d.first] = d.second;
    std::set<Pair> seen;
    int polygons = 0;
    for (const auto& entry : next) {
      if (seen.count(entry.first)) continue;
      ++polygons;
      for (Pair p = entry.first; !seen.count(p); p = next[p]) seen.insert(p);
    }
    EXPECT_LE(polygons, 4);
    // Summing k - 2 over the polygons gives n minus two per polygon: 6 - 2 = 4 triangles for 246,
    // but 6 - 4 = 2 for 9.
    EXPECT_EQ(e.m, e.n - 2 * polygons);

    // Written order, midpoint geometry: right-hand normal towards the corners above.
    for (const Tri& t : e.written) {
      const Vector3D nrm =
          Vector3D::crossProduct(midpoint(t[1]) - midpoint(t[0]), midpoint(t[2]) - midpoint(t[0]));
      // The three edge directions are added because a single one may lie almost in the triangle;
      // their sum shows which side is above.
      const Vector3D up = upward(config, t[0]) + upward(config, t[1]) + upward(config, t[2]);
      EXPECT_GT(Vector3D::dotProduct(nrm, up), 0.0f);
    }
  }
}

// Each case names one edge and the fraction expected on it, measured from the lower corner to the
// higher one. An edge of -1 stands for a cell without any polygon.
TEST(PolygonizeCell, ParametersAndTheZeroCorner) {
  struct Case {
    const char* name;
    float values[8];
    int configuration;
    Pair edge;
    float t;
  };
  // The fraction is (iso - lower) / (higher - lower), so -1 and 3 give 1 / 4 = 0.25. Above means
  // strictly greater: a corner of exactly 0 is not above, and the cut falls on that corner, at 0
  // or 1 depending on which end it is.
  const Case cases[] = {
      {"midpoint", {-1, 1, 1, 1, 1, 1, 1, 1}, 254, {0, 1}, 0.5f},
      {"quarter", {-1, 3, 1, 1, 1, 1, 1, 1}, 254, {0, 1}, 0.25f},
      {"zero lower corner is not above", {0, 1, 1, 1, 1, 1, 1, 1}, 254, {0, 1}, 0.0f},
      {"zero higher corner is not above", {1, 1, 1, 1, 1, 1, 1, 0}, 127, {3, 7}, 1.0f},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0, {-1, -1}, 0.0f},
      {"all above", {1, 2, 3, 4, 5, 6, 7, 8}, 255, {-1, -1}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellPolygons cell;
    polygonizeCell(c.values, 0.0f, cell);
    EXPECT_EQ(cell.configuration, c.configuration);
    if (c.edge.first < 0) {
      EXPECT_EQ(cell.n, 0);
      EXPECT_EQ(cell.m, 0);
      continue;
    }
    EXPECT_EQ(cell.n, 3);
    EXPECT_EQ(cell.m, 1);
    bool found = false;
    // The order of points in a cell is not fixed by these tests, so the edge is searched for.
    for (int k = 0; k < cell.n; ++k)
      if (cell.lower[k] == c.edge.first && cell.higher[k] == c.edge.second) {
        found = true;
        EXPECT_FLOAT_EQ(cell.t[k], c.t);
      }
    EXPECT_TRUE(found);
  }
  // A non-zero iso value shifts the level.
  const float values[8] = {0, 1, 1, 1, 1, 1, 1, 1};
  CellPolygons cell;
  // Corner 0 stays below 0.5 and the others above, so the three cuts lie at (0.5 - 0) / (1 - 0) =
  // 0.5.
  polygonizeCell(values, 0.5f, cell);
  EXPECT_EQ(cell.configuration, 254);
  for (int k = 0; k < cell.n; ++k) EXPECT_FLOAT_EQ(cell.t[k], 0.5f);
}

// A vertex usable as a set or map key. Comparison is exact, with no tolerance, so two vertices are
// one only if their parsed coordinates are equal.
struct Vertex {
  float x, y, z;
  bool operator<(const Vertex& o) const { return std::tie(x, y, z) < std::tie(o.x, o.y, o.z); }
  bool operator==(const Vertex& o) const { return x == o.x && y == o.y && z == o.z; }
  Vector3D v() const { return Vector3D(x, y, z); }
};

// Parses a ".raw" file; false on a malformed line.
bool readRaw(const QString& name, std::vector<std::array<Vertex, 3>>& tris, QByteArray* rawText = nullptr) {
  // Triangles are appended to tris, which is not cleared first. An empty file is a valid mesh of
  // no triangles; any other must end in CR LF.
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray all = f.readAll();
  if (rawText) *rawText = all;
  if (all.isEmpty()) return true;
  if (!all.endsWith("\r\n")) return false;
  // Dropping the last CR LF first keeps the split from giving an empty line at the end; the other
  // lines still carry their CR, which is cut in the loop.
  for (const QByteArray& line : all.chopped(2).split('\n')) {
    const QByteArray body = line.endsWith('\r') ? line.chopped(1) : line;
    const QList<QByteArray> parts = body.split(' ');
    if (parts.size() != 9) return false;
    std::array<Vertex, 3> t;
    for (int i = 0; i < 3; ++i) {
      bool ok[3];
      t[i] = {parts[3 * i].toFloat(&ok[0]), parts[3 * i + 1].toFloat(&ok[1]), parts[3 * i + 2].toFloat(&ok[2])};
      if (!ok[0] || !ok[1] || !ok[2]) return false;
    }
    tris.push_back(t);
  }
  return true;
}

TEST(MeshWriter, SingleCellCornerCutAtMidpoints) {
  const float values[8] = {-1, 1, 1, 1, 1, 1, 1, 1};
  // Just corner 0 is below the level, so the cell yields a single triangle around it.
  auto grid = fieldgrid::singleCell(values);
  const QString name = QDir(tempDir()).filePath("cell.raw");
  MeshWriter writer(grid.get(), name);
  ASSERT_TRUE(writer.write());
  std::vector<std::array<Vertex, 3>> tris;
  QByteArray text;
  ASSERT_TRUE(readRaw(name, tris, &text));
  ASSERT_EQ(tris.size(), 1u);
  EXPECT_EQ(text.count('\n'), 1);
  // The root cube spans [-1, 1]: the edges from corner 0 are cut at their midpoints.
  std::set<Vertex> got(tris[0].begin(), tris[0].end());
  // Corner 0 is (-1, -1, -1) and values -1 and 1 cut each edge of length 2 halfway, so one
  // coordinate becomes 0. The set leaves the vertex order open; the normal below checks the
  // winding.
  EXPECT_EQ(got, (std::set<Vertex>{{0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}}));
  // Facing away from corner 0, towards positive distance.
  const Vector3D n = Vector3D::crossProduct(tris[0][1].v() - tris[0][0].v(), tris[0][2].v() - tris[0][0].v());
  EXPECT_GT(Vector3D::dotProduct(n, Vector3D(1, 1, 1)), 0.0f);
  // Shortest general form, single blanks.
  for (const QByteArray& part : text.trimmed().split(' ')) EXPECT_TRUE(part == "0" || part == "-1") << part.constData();
}

// Every number in the text stream's default float form, triangles in the
// written order, lines ended by CR LF; small cells force exponent notation.
TEST(MeshWriter, LinesMatchTheTextStreamForm) {
  // The half size 3e-5 gives coordinates below 1e-4, which the stream prints with an exponent, and
  // 7.5e4 gives six-digit numbers such as -247500.
  for (float halfSize : {1.0f, 3e-5f, 7.5e4f}) {
    SCOPED_TRACE(halfSize);
    auto grid = fieldgrid::make(0, [](const Vector3D&) { return 1.0f; }, halfSize);
    // An uneven centre keeps the coordinates from being round numbers, which would hide
    // differences in the digits.
    grid->centre = Vector3D(0.1f * halfSize, -2.3f * halfSize, 0.0f);
    const float values[8] = {-0.3f, 1.7f, -2.9f, 0.6f, 1.1f, -0.45f, 0.2f, 0.9f};
    for (int c = 0; c < 8; ++c) *grid->root->cornerValue(c) = values[c];
    const QString name = QDir(tempDir()).filePath("form.raw");
    MeshWriter writer(grid.get(), name);
    ASSERT_TRUE(writer.write());

    CellPolygons cell;
    polygonizeCell(values, 0.0f, cell);
    // At least two triangles are needed for the test to cover line breaks and the order of lines.
    ASSERT_GT(cell.m, 1);
    CellDescriptor d;
    d.node = grid->root;
    Vector3D corner[8];
    cellCornerPositions(*grid, d, corner);
    QString expected;
    QTextStream ts(&expected);
    for (int j = 0; j < cell.m; ++j) {
      // The table's points are taken from third to first, the order in which the file holds them.
      for (int i = 2; i >= 0; --i) {
        const int k = cell.triangles[3 * j + i];
        // The texts are compared byte for byte, so the form of this sum matters: an equal formula
        // that rounds differently could change a printed digit.
        const Vector3D p = corner[cell.higher[k]] * cell.t[k] + corner[cell.lower[k]] * (1.0f - cell.t[k]);
        ts << p.x << ' ' << p.y << ' ' << p.z << (i > 0 ? " " : "\r\n");
      }
    }
    ts.flush();
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(f.readAll()), expected);
  }
}

TEST(MeshWriter, CellsOutsideTheFilterWriteNothing) {
  struct Case {
    const char* name;
    void (*change)(Octree&);
  };
  // Corner values are shared between cells, so a change made through one cell also reaches the
  // neighbours that touch the corner. The grid is built for depth 2; setting 3 makes all of its
  // cells too coarse.
  const Case cases[] = {
      {"all positive", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { for (float* v : n->cornerValues()) *v = 1.0f; }); }},
      {"all zero (not above)", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { for (float* v : n->cornerValues()) *v = 0.0f; }); }},
      {"incomplete", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { n->complete = 0; }); }},
      {"coarser than the depth", [](Octree& t) { t.depth = 3; }},
      // Regression: the undefined value counted as above and grew a false sheet.
      {"undefined corners", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { if (*n->cornerValue(7) > 0.0f) *n->cornerValue(7) = UndefinedValue; }); }},
      // Regression: a corner that is not a number wrote "nan" coordinates.
      {"not-a-number corners", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { if (*n->cornerValue(7) > 0.0f) *n->cornerValue(7) = std::nanf(""); }); }},
      {"infinite corners", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { if (*n->cornerValue(0) < 0.0f) *n->cornerValue(0) = -INFINITY; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto grid = fieldgrid::make(2, fieldgrid::sphere(0.7f));
    c.change(*grid);
    const QString name = QDir(tempDir()).filePath("empty.raw");
    MeshWriter writer(grid.get(), name);
    // A grid without surface is no failure: the write succeeds and leaves an empty file.
    ASSERT_TRUE(writer.write());
    EXPECT_EQ(QFile(name).size(), 0);
  }
}

// The marker text keeps an unreadable file from looking like an empty one.
QByteArray contents(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Every failure is one answer, false with a reason naming the file, and the
// file that was there before is kept byte for byte.
TEST(MeshWriter, FailuresAreReportedAndKeepTheEarlierFile) {
  // Depth 5 gives a mesh well over the 8192 bytes allowed further down, so the limit is hit in the
  // middle of the data.
  auto grid = fieldgrid::make(5, fieldgrid::sphere(0.7f));
  const QString dir = tempDir();
  const QByteArray earlier = "an earlier mesh\r\n";
  const QString kept = QDir(dir).filePath("kept.raw");
  {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(earlier);
  }

  const QString missing = QDir(dir).filePath("missing/dir/mesh.raw");
  QString error;
  MeshWriter notOpened(grid.get(), missing);
  EXPECT_FALSE(notOpened.write(&error));
  EXPECT_EQ(notOpened.status, MeshWriter::NotOpened);
  EXPECT_TRUE(error.startsWith(missing + ": could not be opened")) << error.toStdString();

  // The device exists on Linux; elsewhere this part is left out.
  if (QFile::exists("/dev/full")) {
    // Opens, but every write fails. A device is written in place: renaming
    // over it would replace the device by a file.
    const QString link = QDir(tempDir()).filePath("full.raw");
    // The link gives the device a name in the test's own directory, and the error has to carry
    // that name, not the target's.
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(link).constData()), 0);
    error.clear();
    MeshWriter full(grid.get(), link);
    EXPECT_FALSE(full.write(&error));
    EXPECT_EQ(full.status, MeshWriter::NotWritten);
    EXPECT_TRUE(error.startsWith(link + ": could not be written")) << error.toStdString();
    EXPECT_FALSE(QFileInfo("/dev/full").isFile());
  }

  // A file-size limit far below the mesh: the write comes short part-way.
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Passing the limit raises SIGXFSZ, which ends the process by default. Once ignored, the write
  // call itself fails and the writer can report it.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again afterwards.
  small.rlim_cur = 8192;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  error.clear();
  MeshWriter limited(grid.get(), kept);
  const bool written = limited.write(&error);
  // Limit and handler are put back before any check, so a failed check cannot leave them in force
  // for later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(limited.status, MeshWriter::NotWritten);
  EXPECT_TRUE(error.startsWith(kept + ": could not be written")) << error.toStdString();
  EXPECT_EQ(contents(kept), earlier);
  // The kept file must be the directory's sole entry, which shows that a broken write also removes
  // what it had begun.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"kept.raw"}) << "a temporary file left behind";

  // Without the limit the same write replaces the file.
  MeshWriter unlimited(grid.get(), kept);
  EXPECT_TRUE(unlimited.write(&error));
  EXPECT_EQ(unlimited.status, MeshWriter::Written);
  // More than 8192 bytes confirms that the limit above really was too small for this mesh.
  EXPECT_GT(QFile(kept).size(), 8192);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"kept.raw"});
}

// Welds equal vertices and answers the number of edges not shared by exactly
// one other triangle in the opposite direction, and the triangles that face
// inwards by the given outward direction.
struct MeshCheck {
  // Counted per directed edge: an edge used twice in one direction counts, as does one whose
  // opposite is missing or doubled.
  int openEdges = 0;
  int inward = 0;
  int triangles = 0;
};

MeshCheck checkMesh(const std::vector<std::array<Vertex, 3>>& tris, const std::function<Vector3D(const Vector3D&)>& outward) {
  std::map<Vertex, int> ids;
  // The size is taken before the insertion, so a new vertex gets the next free number while a
  // known one keeps its first.
  auto id = [&](const Vertex& v) { return ids.emplace(v, static_cast<int>(ids.size())).first->second; };
  std::map<std::pair<int, int>, int> directed;
  MeshCheck out;
  out.triangles = static_cast<int>(tris.size());
  for (const auto& t : tris) {
    const int a = id(t[0]), b = id(t[1]), c = id(t[2]);
    // The three edges follow the written order, so two neighbours with the same winding pass their
    // common edge in opposite directions. A collapsed edge from a vertex to itself is its own
    // opposite and does not count as open.
    ++directed[{a, b}];
    ++directed[{b, c}];
    ++directed[{c, a}];
    const Vector3D n = Vector3D::crossProduct(t[1].v() - t[0].v(), t[2].v() - t[0].v());
    const Vector3D centroid = (t[0].v() + t[1].v() + t[2].v()) * (1.0f / 3.0f);
    // A triangle of almost no area has no reliable normal, so it is left out of the facing check,
    // though its edges still count.
    if (n.getLength() > 1e-9f && Vector3D::dotProduct(n, outward(centroid)) <= 0.0f) ++out.inward;
  }
  for (const auto& [e, count] : directed) {
    auto back = directed.find({e.second, e.first});
    if (count != 1 || back == directed.end() || back->second != 1) ++out.openEdges;
  }
  return out;
}

// Closed edges depend on neighbouring cells writing the same text for a shared vertex, since
// checkMesh welds without tolerance.
TEST(MeshWriter, SphereAndTorusMeshesAreClosedAndFaceOutwards) {
  struct Case {
    const char* name;
    fieldgrid::Field field;
    std::function<Vector3D(const Vector3D&)> outward;
  };
  const Case cases[] = {
      {"sphere", fieldgrid::sphere(0.61f), [](const Vector3D& p) { return p; }},
      {"off-centre sphere", fieldgrid::sphere(0.43f, Vector3D(0.11f, -0.07f, 0.2f)),
       [](const Vector3D& p) { return p - Vector3D(0.11f, -0.07f, 0.2f); }},
      {"torus", fieldgrid::torus(0.55f, 0.23f),
       [](const Vector3D& p) {
         const float r = std::sqrt(p.x * p.x + p.y * p.y);
         // The nearest point on the ring's centre circle of radius 0.55; outward is the direction
         // away from it. On the axis r is 0, and the test avoids the division.
         const Vector3D core = r > 0 ? Vector3D(p.x, p.y, 0) * (0.55f / r) : Vector3D();
         return p - core;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto grid = fieldgrid::make(5, c.field);
    const QString name = QDir(tempDir()).filePath("closed.raw");
    MeshWriter writer(grid.get(), name);
    ASSERT_TRUE(writer.write());
    std::vector<std::array<Vertex, 3>> tris;
    ASSERT_TRUE(readRaw(name, tris));
    const MeshCheck m = checkMesh(tris, c.outward);
    EXPECT_GT(m.triangles, 500);
    EXPECT_EQ(m.openEdges, 0);
    EXPECT_EQ(m.inward, 0);
    // The writer's own count must agree with the number of lines read back.
    EXPECT_EQ(writer.trianglesWritten, m.triangles);
  }
}

TEST(MeshWriter, UndefinedRegionLeavesAnOpenHoleNotASheet) {
  // Sphere whose cap above z = 0.4 was never filled.
  auto grid = fieldgrid::make(4, fieldgrid::sphere(0.61f));
  // Bit 2 of the corner number tells whether the corner lies one cell size higher in z. The cell
  // size is looked up by depth, which is 15 minus the level.
  fieldgrid::forEach(grid->root, [&](OctreeNode* n) {
    const Vector3D corner0 = grid->vertexPosition(n->x, n->y, n->z);
    for (int c = 0; c < 8; ++c)
      if (corner0.z + grid->cellSize[15 - n->level] * ((c >> 2) & 1) > 0.4f) *n->cornerValue(c) = UndefinedValue;
  });
  const QString name = QDir(tempDir()).filePath("holed.raw");
  MeshWriter writer(grid.get(), name);
  ASSERT_TRUE(writer.write());
  std::vector<std::array<Vertex, 3>> tris;
  ASSERT_TRUE(readRaw(name, tris));
  // An empty mesh would pass the height check below without testing anything.
  ASSERT_FALSE(tris.empty());
  for (const auto& t : tris)
    for (const Vertex& v : t) EXPECT_LE(v.z, 0.4f);
  // Grid vertices are 0.125 apart, so those from z = 0.5 up are undefined and the surface ends at
  // 0.375 at the highest. The rim left there has edges with no partner.
  EXPECT_GT(checkMesh(tris, [](const Vector3D& p) { return p; }).openEdges, 0);
}

}  // namespace
