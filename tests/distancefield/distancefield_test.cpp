#include "distancefield/distancefield.h"

#include "distancefield/octree.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

namespace {

// Walks every node (interior ones too) with its descriptor.
class EachNode : public OctreeVisitor {
public:
  explicit EachNode(std::function<void(CellDescriptor&)> f) : fn(std::move(f)) { visitInterior = 1; }
  bool visit(CellDescriptor& d) override {
    fn(d);
    return true;
  }
  std::function<void(CellDescriptor&)> fn;
};

void forEachNode(Octree& t, std::function<void(CellDescriptor&)> f) {
  EachNode v(std::move(f));
  t.traverse(v);
}

Vector3D cornerPosition(const CellDescriptor& d, int c) {
  return Vector3D(d.position.x + ((c & 1) ? d.halfSize : -d.halfSize),
                  d.position.y + ((c & 2) ? d.halfSize : -d.halfSize),
                  d.position.z + ((c & 4) ? d.halfSize : -d.halfSize));
}

// Nearest input point by linear scan, ties to the lower index.
size_t bruteNearest(const shapes::Cloud& c, const Vector3D& p) {
  size_t best = 0;
  float bestD = (c.positions[0] - p).getSquaredLength();
  for (size_t i = 1; i < c.size(); ++i) {
    const float d = (c.positions[i] - p).getSquaredLength();
    if (d < bestD) { bestD = d; best = i; }
  }
  return best;
}

float bruteNextPoint(const shapes::Cloud& c, const Vector3D& p) {
  const size_t i = bruteNearest(c, p);
  const Vector3D v = p - c.positions[i];
  return Vector3D::dotProduct(v, c.normals[i]) >= 0.0f ? v.getLength() : -v.getLength();
}

std::unique_ptr<Octree> build(const shapes::Cloud& c, int depth, DistanceMethod m, int k = 15, int w = 5,
                              float factor = 1.0f) {
  DistanceFieldParams p;
  p.depth = depth;
  p.method = m;
  p.neighbourCount = k;
  p.narrowBandWidth = w;
  p.boxFactor = factor;
  QString error;
  std::unique_ptr<Octree> t(createDistanceField(c.positions, c.normals, p, &error));
  EXPECT_TRUE(t) << error.toStdString();
  return t;
}

shapes::Cloud twoPoints(float apart) {
  shapes::Cloud c;
  c.positions = {Vector3D(0, 0, 0), Vector3D(apart, 0, 0)};
  c.normals = {Vector3D(0, 0, 1), Vector3D(0, 0, 1)};
  return c;
}

// The option reaches every corner: past the rim of a sphere's hole the
// field carries on the sphere's tangent at the rim instead of the tilted
// plane of the rim's one-sided neighbours, and the corners whose nearest
// point lies well inside the scan keep their bits.
TEST(DistanceField, RimNormalsReachTheCornersPastAHole) {
  const shapes::Cloud c = shapes::sphereWithHole(3000, 1.0f, 0.7f);
  DistanceFieldParams p;
  p.depth = 6;
  std::unique_ptr<Octree> plane(createDistanceField(c.positions, c.normals, p));
  p.rimNormals = true;
  std::unique_ptr<Octree> rims(createDistanceField(c.positions, c.normals, p));
  ASSERT_TRUE(plane && rims);
  struct Corner { Vector3D at; float value; };
  auto corners = [](Octree& t) {
    std::vector<Corner> out;
    forEachNode(t, [&](CellDescriptor& d) {
      for (int k = 0; k < 8; ++k)
        if (d.node->hasCorner(k)) out.push_back({cornerPosition(d, k), *d.node->cornerValue(k)});
    });
    return out;
  };
  const std::vector<Corner> a = corners(*plane), b = corners(*rims);
  ASSERT_EQ(a.size(), b.size());
  double planeError = 0.0, rimError = 0.0;
  int past = 0, inside = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const float r = a[i].at.getLength();
    if (r > 0.5f && a[i].at.z < 0.3f * r) {
      ++inside;
      EXPECT_EQ(std::memcmp(&a[i].value, &b[i].value, sizeof(float)), 0) << a[i].at.x << " " << a[i].at.y << " " << a[i].at.z;
      continue;
    }
    // Near the zero level past the last points, over the hole.
    if (a[i].at.z < 0.75f * r || std::fabs(r - 1.0f) > 0.05f || isUndefined(a[i].value)) continue;
    const Vector3D q = c.positions[bruteNearest(c, a[i].at)];
    const float expected = Vector3D::dotProduct(q / q.getLength(), a[i].at - q);
    planeError += std::pow(a[i].value - expected, 2.0);
    rimError += std::pow(b[i].value - expected, 2.0);
    ++past;
  }
  ASSERT_GT(past, 50);
  ASSERT_GT(inside, 1000);
  planeError = std::sqrt(planeError / past);
  rimError = std::sqrt(rimError / past);
  EXPECT_LT(rimError, 0.1 * planeError) << "rim normals " << rimError << ", one-sided planes " << planeError;
}

}  // namespace

// The root margin depends on ratios only: a cloud of any size gets the same
// relative room for the band.
TEST(DistanceField, RootHalfSize) {
  struct Case { float maxEdge, factor; int depth, w; float expected; };
  const Case cases[] = {
      {1.0f, 1.0f, 4, 5, 1.0f},          // the band would take more than half: clamped to 0.5
      {200.0f, 1.0f, 7, 5, 112.2807f},   // 100 / (1 - 14/128)
      {0.3f, 1.0f, 7, 5, 0.1684211f},
      {200.0f, 2.5f, 7, 5, 280.7018f},
      {2.0f, 1.0f, 9, 50, 1.0f / (1.0f - 104.0f / 512.0f)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(rootHalfSize(c.maxEdge, c.factor, c.depth, c.w), c.expected, 1e-4f * c.expected)
        << c.maxEdge << " " << c.factor << " " << c.depth << " " << c.w;
}

TEST(DistanceField, TwoPointsRootCube) {
  std::unique_ptr<Octree> t = build(twoPoints(1.0f), 4, NextPoint);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(t->halfSize, 1.0f);
  EXPECT_EQ(t->centre, Vector3D(0.5f, 0, 0));
  EXPECT_FLOAT_EQ(t->narrowBandDistance, 5 * 2.0f / 16);
  EXPECT_FLOAT_EQ(t->cellSize[0], 2.0f);
  EXPECT_FLOAT_EQ(t->cellSize[4], 2.0f / 16);
  EXPECT_EQ(t->depth, 4);
  EXPECT_EQ(t->narrowBandWidth, 5);
  EXPECT_EQ(t->boxMax, Vector3D(1, 0, 0));
  EXPECT_EQ(t->root->level, 15);

  std::unique_ptr<Octree> wide = build(twoPoints(200.0f), 7, NextPoint);
  ASSERT_TRUE(wide);
  EXPECT_NEAR(wide->halfSize, 112.28f, 0.01f);
  EXPECT_EQ(wide->maxDepthReached, 7);
}

// A cloud flat in z still gets a cube sized by its largest edge.
TEST(DistanceField, FlatCloudBuildsACube) {
  std::unique_ptr<Octree> t = build(shapes::planeGrid(5, 3, 1.0f), 4, TangentPlane, 4);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(t->halfSize, rootHalfSize(4.0f, 1.0f, 4, 5));
  EXPECT_EQ(t->centre, Vector3D(2, 1, 0));
}

TEST(DistanceField, RejectsBadParametersAndSinglePointBoxes) {
  const shapes::Cloud c = twoPoints(1.0f);
  struct Case { const char* name; DistanceFieldParams p; };
  DistanceFieldParams base;
  Case cases[] = {{"depth 3", base}, {"depth 10", base}, {"k 0", base}, {"w 0", base},
                  {"factor 0", base}, {"factor -2", base}, {"factor nan", base}, {"factor inf", base}};
  cases[0].p.depth = 3;
  cases[1].p.depth = 10;
  cases[2].p.neighbourCount = 0;
  cases[3].p.narrowBandWidth = 0;
  cases[4].p.boxFactor = 0.0f;
  cases[5].p.boxFactor = -2.0f;
  cases[6].p.boxFactor = std::nanf("");
  cases[7].p.boxFactor = INFINITY;
  for (const Case& cs : cases) {
    QString error;
    EXPECT_EQ(createDistanceField(c.positions, c.normals, cs.p, &error), nullptr) << cs.name;
    EXPECT_FALSE(error.isEmpty()) << cs.name;
  }
  shapes::Cloud same;
  same.positions = {Vector3D(1, 2, 3), Vector3D(1, 2, 3)};
  same.normals = {Vector3D(0, 0, 1), Vector3D(0, 0, 1)};
  EXPECT_EQ(createDistanceField(same.positions, same.normals, base), nullptr);
  EXPECT_EQ(createDistanceField({}, {}, base), nullptr);
}

// The tree against an independent near-box test at every node: a node has
// children exactly when it lies above the finest depth and the nearest input
// point is within narrowBandDistance + 1.25 half sizes on each axis.
TEST(DistanceField, SubdivisionFollowsTheNearBox) {
  struct Case { const char* name; shapes::Cloud cloud; int depth; int w; };
  const Case cases[] = {
      {"sphere", shapes::sphere(300, 1.0f), 5, 2},
      {"torus, far from the origin", shapes::torus(300, 50.0f, 15.0f, Vector3D(1000, 0, -300)), 5, 1},
      {"two points", twoPoints(1.0f), 6, 5},
  };
  for (const Case& cs : cases) {
    std::unique_ptr<Octree> t = build(cs.cloud, cs.depth, NextPoint, 15, cs.w);
    ASSERT_TRUE(t) << cs.name;
    int finest = 0, mismatches = 0;
    forEachNode(*t, [&](CellDescriptor& d) {
      const OctreeNode* n = d.node;
      ASSERT_LE(d.depth, cs.depth) << cs.name;
      const Vector3D q = cs.cloud.positions[bruteNearest(cs.cloud, d.position)];
      const float limit = t->narrowBandDistance + 1.25f * d.halfSize;
      bool near = true;
      for (int a = 0; a < 3; ++a) near = near && std::fabs(d.position[a] - q[a]) <= limit;
      const bool split = near && d.depth < cs.depth;
      if (split != n->hasChildren()) ++mismatches;
      const NodeState expected = n->hasChildren() ? Interior : (d.depth == cs.depth ? FinestLeaf : CoarseLeaf);
      EXPECT_EQ(n->state, expected) << cs.name << " depth " << d.depth;
      EXPECT_EQ(n->complete, 1) << cs.name;
      EXPECT_EQ(n->inBand, 0) << cs.name;
      if (d.depth == cs.depth) ++finest;
    });
    EXPECT_EQ(mismatches, 0) << cs.name;
    EXPECT_GT(finest, 0) << cs.name;
    EXPECT_EQ(t->maxDepthReached, cs.depth) << cs.name;
  }
}

// Every corner holds the estimate at its own world position (next point
// against a linear scan), in two separate floats of equal value. With no
// more points than k, every method is next point.
TEST(DistanceField, CornerValuesAreTheEstimatesAtTheCorners) {
  struct Case { const char* name; shapes::Cloud cloud; DistanceMethod method; int k; };
  const Case cases[] = {
      {"next point", shapes::sphere(200, 1.0f), NextPoint, 15},
      {"tangent plane, 12 points, k 12", shapes::sphere(12, 3.0f), TangentPlane, 12},
      {"weighted least squares, 12 points, k 20", shapes::sphere(12, 3.0f), WeightedLeastSquares, 20},
  };
  for (const Case& cs : cases) {
    std::unique_ptr<Octree> t = build(cs.cloud, 4, cs.method, cs.k);
    ASSERT_TRUE(t) << cs.name;
    int bad = 0, checked = 0;
    forEachNode(*t, [&](CellDescriptor& d) {
      for (int c = 0; c < 8; ++c) {
        const float* v = d.node->cornerValue(c);
        const float* next = d.node->nextCornerValue(c);
        ASSERT_TRUE(v && next) << cs.name << " depth " << d.depth << " corner " << c;
        EXPECT_NE(v, next);
        EXPECT_EQ(*v, *next);
        const float expected = bruteNextPoint(cs.cloud, cornerPosition(d, c));
        if (std::fabs(*v - expected) > 1e-5f * (1.0f + std::fabs(expected))) ++bad;
        ++checked;
      }
    });
    EXPECT_EQ(bad, 0) << cs.name << " of " << checked;
  }
}

// Cells meeting at a point share its float by pointer: same-level
// neighbours everywhere, and child i with corner i of its parent below the
// root. Each distinct point is therefore stored once (twice with the copy).
TEST(DistanceField, CornersAreSharedByPointer) {
  const shapes::Cloud cloud = shapes::sphere(400, 1.0f);
  std::unique_ptr<Octree> t = build(cloud, 5, TangentPlane, 10, 2);
  ASSERT_TRUE(t);
  int unshared = 0, pairs = 0, parentBad = 0;
  std::set<const float*> distinct;
  forEachNode(*t, [&](CellDescriptor& d) {
    OctreeNode* n = d.node;
    for (int c = 0; c < 8; ++c) distinct.insert(n->cornerValue(c));
    if (n->parent()) {
      const int i = (n->x >> n->level & 1) | ((n->y >> n->level & 1) << 1) | ((n->z >> n->level & 1) << 2);
      for (int c = 0; c < 8; ++c) {
        const bool shared = n->cornerValue(c) == n->parent()->cornerValue(c);
        const bool expected = c == i && n->parent()->parent() != nullptr;
        if (shared != expected) ++parentBad;
        if (c == i && expected && n->nextCornerValue(c) != n->parent()->nextCornerValue(c)) ++parentBad;
      }
    }
    OctreeNode** nb = n->getSameLevelNeighbours(*t);
    for (int c = 0; c < 8; ++c)
      for (int j = 0; j < 7; ++j) {
        const OctreeNode* o = nb[CornerSharingNeighbours[c][j]];
        if (!o) continue;
        ++pairs;
        const int oc = CornerSharingCorners[c][j];
        if (o->cornerValue(oc) != n->cornerValue(c) || o->nextCornerValue(oc) != n->nextCornerValue(c))
          ++unshared;
      }
    delete[] nb;
  });
  EXPECT_GT(pairs, 1000);
  EXPECT_EQ(unshared, 0);
  EXPECT_EQ(parentBad, 0);
  // The root's eight corners are recomputed by its children; every other
  // point once.
  EXPECT_EQ(t->cornerCount(), 2 * distinct.size());
}

// A cloud read in place gives the field of its copy, bit for bit, and stays
// as it was.
TEST(DistanceField, CloudReadInPlaceGivesTheSameField) {
  const shapes::Cloud source = shapes::sphere(600, 1.0f);
  PointCloud cloud;
  cloud.positions = source.positions;
  cloud.normals = source.normals;
  for (const DistanceMethod m : {TangentPlane, NextPoint}) {
    DistanceFieldParams p;
    p.depth = 5;
    p.method = m;
    QString error;
    std::unique_ptr<Octree> copied(createDistanceField(source.positions, source.normals, p, &error));
    std::unique_ptr<Octree> inPlace(createDistanceField(cloud, p, &error));
    ASSERT_TRUE(copied && inPlace) << error.toStdString();
    EXPECT_EQ(inPlace->cornerCount(), copied->cornerCount()) << m;
    std::vector<uint32_t> a, b;
    auto bits = [](std::vector<uint32_t>& out) {
      return [&out](CellDescriptor& d) {
        for (int c = 0; c < 8; ++c) {
          uint32_t u[2] = {0xffffffffu, 0xffffffffu};
          if (d.node->hasCorner(c)) std::memcpy(u, d.node->cornerValue(c), sizeof u);
          out.insert(out.end(), {u[0], u[1], uint32_t(d.node->state)});
        }
      };
    };
    forEachNode(*copied, bits(a));
    forEachNode(*inPlace, bits(b));
    EXPECT_EQ(a, b) << m;
  }
  EXPECT_EQ(cloud.positions, source.positions);
  EXPECT_EQ(cloud.normals, source.normals);

  PointCloud bare;
  bare.positions = source.positions;
  QString error;
  EXPECT_FALSE(createDistanceField(bare, DistanceFieldParams(), &error));
  EXPECT_EQ(error, "positions and normals differ in number");
}

// A surfel without a finite position (a corrupt scan sample) is never found
// by the neighbour queries; it must not set the root cube either. It once
// made the box NaN, and every corner then read the point before the array.
TEST(DistanceField, NonFinitePositionsAreIgnored) {
  const shapes::Cloud clean = shapes::sphere(300, 1.0f);
  std::unique_ptr<Octree> reference = build(clean, 5, TangentPlane);
  ASSERT_TRUE(reference);
  for (const float bad : {std::nanf(""), INFINITY}) {
    shapes::Cloud dirty = clean;
    dirty.positions.insert(dirty.positions.begin(), Vector3D(bad, 0, 0));
    dirty.normals.insert(dirty.normals.begin(), Vector3D(0, 0, 1));
    dirty.positions.push_back(Vector3D(0, -bad, 1));
    dirty.normals.push_back(Vector3D(0, 0, 1));
    std::unique_ptr<Octree> t = build(dirty, 5, TangentPlane);
    ASSERT_TRUE(t) << bad;
    EXPECT_EQ(t->halfSize, reference->halfSize) << bad;
    EXPECT_EQ(t->centre, reference->centre) << bad;
    EXPECT_EQ(t->cornerCount(), reference->cornerCount()) << bad;
    std::vector<float> a, b;
    forEachNode(*reference, [&](CellDescriptor& d) { for (float* v : d.node->cornerValues()) a.push_back(*v); });
    forEachNode(*t, [&](CellDescriptor& d) { for (float* v : d.node->cornerValues()) b.push_back(*v); });
    EXPECT_EQ(a, b) << bad;
  }
}
