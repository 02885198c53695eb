#include "host/adjacencygraph.h"
#include "host/neighbourhood.h"
#include "host/parallel.h"
#include "host/scene.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

float squaredDistance(const Vector3D& a, const Vector3D& b) {
  // Same float expression as the tree's metric, so ties compare exactly.
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Linear scan over the finite points: the k best by (squared distance, index).
std::vector<std::pair<float, int>> bruteForce(const std::vector<Vector3D>& points, const Vector3D& q, int k) {
  std::vector<std::pair<float, int>> all;
  for (size_t i = 0; i < points.size(); ++i) {
    const Vector3D& p = points[i];
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
      all.push_back({squaredDistance(p, q), static_cast<int>(i)});
  }
  std::sort(all.begin(), all.end());
  all.resize(std::min(all.size(), static_cast<size_t>(k)));
  return all;
}

std::vector<Vector3D> randomPoints(int n, uint64_t seed) {
  shapes::Random r(seed);
  std::vector<Vector3D> p;
  for (int i = 0; i < n; ++i)
    p.push_back(Vector3D(static_cast<float>(r.uniform()), static_cast<float>(r.uniform()), static_cast<float>(r.uniform())));
  return p;
}

// Integer lattice: every query has many neighbours at exactly equal distance.
std::vector<Vector3D> lattice(int n) {
  std::vector<Vector3D> p;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) p.push_back(Vector3D(float(x), float(y), float(z)));
  return p;
}

}  // namespace

TEST(NeighbourHood, MatchesLinearScanIncludingTiesByIndex) {
  struct Case {
    const char* name;
    std::vector<Vector3D> points;
    int k;
  };
  // Lattice k values cut through shells of equal distance (1 + 6, 1 + 6 + 12).
  const Case cases[] = {
      {"random k=1", randomPoints(500, 3), 1},
      {"random k=10", randomPoints(500, 4), 10},
      {"random k=40", randomPoints(2000, 5), 40},
      {"lattice k=4", lattice(6), 4},
      {"lattice k=9", lattice(6), 9},
      {"lattice k=21", lattice(6), 21},
      {"16 identical points k=5", std::vector<Vector3D>(16, Vector3D(0.5f, 0.5f, 0.5f)), 5},
      {"k above count", randomPoints(7, 6), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.points.size());
    NeighbourHood nh(c.points.data(), n, 10);
    nh.setNofNeighbours(c.k);
    // Stored points and off-lattice points (midpoints between stored ones).
    std::vector<Vector3D> queries;
    for (int i = 0; i < n; i += std::max(1, n / 60)) queries.push_back(c.points[static_cast<size_t>(i)]);
    for (int i = 0; i + 1 < n; i += std::max(1, n / 30))
      queries.push_back((c.points[static_cast<size_t>(i)] + c.points[static_cast<size_t>(i + 1)]) * 0.5f);
    for (size_t q = 0; q < queries.size(); ++q) {
      nh.setSourcePoint(queries[q]);
      const auto expected = bruteForce(c.points, queries[q], c.k);
      ASSERT_EQ(nh.getNofFoundNeighbours(), static_cast<int>(expected.size())) << "query " << q;
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(nh.getNeighbourPositionIndex(static_cast<int>(i)), expected[i].second) << "query " << q << " rank " << i;
        ASSERT_EQ(nh.getSquaredDistance(static_cast<int>(i)), expected[i].first) << "query " << q << " rank " << i;
        ASSERT_EQ(nh.getNeighbourPosition(static_cast<int>(i)), c.points[static_cast<size_t>(expected[i].second)]);
      }
    }
  }
}

// Clouds that stress the tree's splits and pruning: exact duplicates, points
// snapped to a coarse grid (runs of equal coordinates, many equal distances),
// a line of points spaced by powers of two (a deep, lopsided tree). Every k
// from 1 to 50 and bounded queries, with bounds that fall exactly on a
// point's distance, answer as a linear scan.
TEST(NeighbourHood, MatchesLinearScanOnDuplicatesSnappedAndLopsidedClouds) {
  std::vector<Vector3D> duplicates = randomPoints(1500, 21);
  for (int i = 0; i < 1500; i += 3) duplicates.push_back(duplicates[static_cast<size_t>(i)]);
  for (int i = 0; i < 40; ++i) duplicates.push_back(duplicates[7]);
  std::vector<Vector3D> snapped = randomPoints(2500, 22);
  for (Vector3D& p : snapped) p = Vector3D(std::round(p.x * 8) / 8, std::round(p.y * 8) / 8, std::round(p.z * 4) / 4);
  std::vector<Vector3D> lopsided;
  for (int i = 0; i < 120; ++i) lopsided.push_back(Vector3D(std::ldexp(1.0f, i - 60), 0.5f * (i % 3), 0.0f));
  struct Case { const char* name; const std::vector<Vector3D>& points; };
  const Case cases[] = {{"duplicates", duplicates}, {"snapped", snapped}, {"lopsided", lopsided}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.points.size());
    NeighbourHood nh(c.points.data(), n, 1);
    std::vector<Vector3D> queries;
    for (int i = 0; i < n; i += std::max(1, n / 40)) {
      queries.push_back(c.points[static_cast<size_t>(i)]);
      queries.push_back(c.points[static_cast<size_t>(i)] + Vector3D(0.01f, -0.02f, 0.03f));
    }
    queries.push_back(Vector3D(-3, 2, 5));  // outside every cell
    for (size_t q = 0; q < queries.size(); ++q) {
      const auto all = bruteForce(c.points, queries[q], n);
      for (int k = 1; k <= 50; ++k) {
        nh.setNofNeighbours(k);
        nh.setSourcePoint(queries[q]);
        ASSERT_EQ(nh.getNofFoundNeighbours(), std::min(k, n)) << "k " << k << " query " << q;
        for (int i = 0; i < std::min(k, n); ++i) {
          ASSERT_EQ(nh.getNeighbourPositionIndex(i), all[static_cast<size_t>(i)].second) << "k " << k << " query " << q << " rank " << i;
          ASSERT_EQ(nh.getSquaredDistance(i), all[static_cast<size_t>(i)].first);
        }
        // Bounded: only the points strictly below the bound count.
        if (k > 3 && k % 8 != 1) continue;
        for (size_t at : {size_t(0), size_t(1), size_t(k - 1), size_t(2 * k)}) {
          const float bound = all[std::min(at, all.size() - 1)].first;
          nh.setSourcePointWithin(queries[q], bound);
          size_t below = 0;
          while (below < all.size() && all[below].first < bound) ++below;
          const int expected = static_cast<int>(std::min(below, static_cast<size_t>(k)));
          ASSERT_EQ(nh.getNofFoundNeighbours(), expected) << "k " << k << " query " << q << " bound " << bound;
          for (int i = 0; i < expected; ++i)
            ASSERT_EQ(nh.getNeighbourPositionIndex(i), all[static_cast<size_t>(i)].second) << "k " << k << " query " << q;
        }
      }
    }
  }
}

// Large sets build their subtrees on threads: the same tree, so the same
// order and the same answers, as one thread builds.
TEST(NeighbourHood, ThreadedBuildMatchesOneThread) {
  std::vector<Vector3D> points = randomPoints(100000, 23);
  for (int i = 0; i < 100000; i += 5) points[static_cast<size_t>(i)].z = 0.25f;  // a run of equal coordinates
  setDefaultThreads(1);
  NeighbourHood one(points.data(), 100000, 12);
  setDefaultThreads(4);
  NeighbourHood four(points.data(), 100000, 12);
  setDefaultThreads(0);
  ASSERT_EQ(one.spatialOrder(), four.spatialOrder());
  for (int q = 0; q < 100000; q += 997) {
    one.setSourcePoint(points[static_cast<size_t>(q)]);
    four.setSourcePoint(points[static_cast<size_t>(q)]);
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(one.getNeighbourSlot(i), four.getNeighbourSlot(i)) << q;
      ASSERT_EQ(one.getNeighbourPositionIndex(i), four.getNeighbourPositionIndex(i)) << q;
    }
  }
}

TEST(NeighbourHood, StoredPointFindsItselfFirst) {
  const std::vector<Vector3D> points = randomPoints(300, 11);
  NeighbourHood nh(points.data(), 300, 10);
  for (int i = 0; i < 300; ++i) {
    nh.setSourcePoint(points[static_cast<size_t>(i)]);
    ASSERT_EQ(nh.getNeighbourPositionIndex(0), i);
    ASSERT_EQ(nh.getSquaredDistance(0), 0.0f);
  }
}

TEST(NeighbourHood, IndicesPastFoundAnswerAsFarthest) {
  const std::vector<Vector3D> points = {Vector3D(0, 0, 0), Vector3D(3, 0, 0), Vector3D(1, 0, 0)};
  NeighbourHood nh(points.data(), 3, 10);
  // A k far beyond the count asks for no storage of that size.
  nh.setNofNeighbours(2000000000);
  nh.setSourcePoint(Vector3D(0, 0, 0));
  ASSERT_EQ(nh.getNofFoundNeighbours(), 3);
  for (int i : {3, 9, 1000}) {
    EXPECT_EQ(nh.getNeighbourPositionIndex(i), 1);
    EXPECT_EQ(nh.getNeighbourPosition(i), Vector3D(3, 0, 0));
    EXPECT_EQ(nh.getSquaredDistance(i), 9.0f);
  }
}

TEST(NeighbourHood, EmptySetAnswersNothing) {
  NeighbourHood nh(nullptr, 0, 10);
  nh.setSourcePoint(Vector3D(1, 2, 3));
  EXPECT_EQ(nh.getNofFoundNeighbours(), 0);
  EXPECT_EQ(nh.getNeighbourPositionIndex(0), -1);
  EXPECT_EQ(nh.getNeighbourPosition(5), Vector3D());
  EXPECT_EQ(nh.getSquaredDistance(0), 0.0f);
  EXPECT_EQ(nh.computeNormal(), Vector3D());

  // k = 0 over a real set finds nothing either.
  const std::vector<Vector3D> points = randomPoints(5, 1);
  nh.setPositions(points.data(), 5);
  nh.setNofNeighbours(0);
  nh.setSourcePoint(points[0]);
  EXPECT_EQ(nh.getNofFoundNeighbours(), 0);
}

TEST(NeighbourHood, SetPositionsReplacesTheSearchedArray) {
  const std::vector<Vector3D> first = {Vector3D(0, 0, 0), Vector3D(1, 0, 0)};
  const std::vector<Vector3D> second = {Vector3D(5, 5, 5), Vector3D(9, 9, 9), Vector3D(4, 4, 4)};
  NeighbourHood nh(first.data(), 2, 2);
  nh.setPositions(second.data(), 3);
  nh.setSourcePoint(Vector3D(4, 4, 4));
  ASSERT_EQ(nh.getNofFoundNeighbours(), 2);
  EXPECT_EQ(nh.getNeighbourPositionIndex(0), 2);
  EXPECT_EQ(nh.getNeighbourPositionIndex(1), 0);
}

// A single NaN coordinate once spoiled the tree's split bounds, so that sound
// points near it could no longer be found.
TEST(NeighbourHood, NonFinitePositionsAreSkippedAndTheRestStaysExact) {
  std::vector<Vector3D> points = randomPoints(200, 2);
  points[7] = Vector3D(NAN, 0.5f, 0.5f);
  points[120] = Vector3D(0.5f, INFINITY, 0.5f);
  NeighbourHood nh(points.data(), 200, 200);
  nh.setSourcePoint(points[3]);
  EXPECT_EQ(nh.getNofFoundNeighbours(), 198);
  nh.setNofNeighbours(10);
  for (int q = 0; q < 200; q += 9) {
    if (q == 7 || q == 120) continue;
    nh.setSourcePoint(points[static_cast<size_t>(q)]);
    const auto expected = bruteForce(points, points[static_cast<size_t>(q)], 10);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(nh.getNeighbourPositionIndex(i), expected[static_cast<size_t>(i)].second) << q;
  }
  nh.setSourcePoint(Vector3D(NAN, 0, 0));
  EXPECT_EQ(nh.getNofFoundNeighbours(), 0);
}

// The order lists every index once, the finite points first; a found
// neighbour's slot is its place in that order.
TEST(NeighbourHood, SpatialOrderAndSlotsMapBackToIndices) {
  std::vector<Vector3D> points = randomPoints(500, 4);
  points[0] = Vector3D(NAN, 0, 0);
  points[321] = Vector3D(0, 0, -INFINITY);
  NeighbourHood nh(points.data(), 500, 12);
  const std::vector<int>& order = nh.spatialOrder();
  ASSERT_EQ(order.size(), 500u);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
  EXPECT_EQ(order[498], 0);
  EXPECT_EQ(order[499], 321);
  // Consecutive entries lie close: far closer than random pairs (about 0.66 apart).
  double step = 0.0;
  for (size_t t = 1; t < 498; ++t) {
    const Vector3D& a = points[static_cast<size_t>(order[t])];
    step += std::sqrt(squaredDistance(a, points[static_cast<size_t>(order[t - 1])]));
  }
  EXPECT_LT(step / 497.0, 0.3);
  for (int q = 1; q < 500; q += 7) {
    if (q == 321) continue;
    nh.setSourcePoint(points[static_cast<size_t>(q)]);
    for (int i = 0; i < nh.getNofFoundNeighbours(); ++i) {
      const int slot = nh.getNeighbourSlot(i);
      ASSERT_GE(slot, 0);
      ASSERT_EQ(order[static_cast<size_t>(slot)], nh.getNeighbourPositionIndex(i)) << q;
      ASSERT_EQ(nh.getNeighbourPosition(i), points[static_cast<size_t>(nh.getNeighbourPositionIndex(i))]);
    }
  }
  nh.setSourcePoint(Vector3D(NAN, 0, 0));
  EXPECT_EQ(nh.getNeighbourSlot(0), -1);
}

// A sharer over an equal copy answers as the original and outlives it; a
// copy that differs in one bit, or in its non-finite places, gets none.
TEST(NeighbourHood, ShareOverTakesOnlyAnEqualArray) {
  std::vector<Vector3D> points = randomPoints(300, 6);
  points[40] = Vector3D(NAN, 0, 0);
  std::vector<Vector3D> copy = points;
  std::unique_ptr<NeighbourHood> shared;
  {
    const std::vector<Vector3D> original = points;
    NeighbourHood nh(original.data(), 300, 8);
    shared = nh.shareOver(copy.data(), 300);
    std::vector<Vector3D> changed = copy;
    changed[17].y = std::nextafter(changed[17].y, 2.0f);
    EXPECT_EQ(nh.shareOver(changed.data(), 300), nullptr);
    changed = copy;
    std::swap(changed[40], changed[41]);
    EXPECT_EQ(nh.shareOver(changed.data(), 300), nullptr);
    EXPECT_EQ(nh.shareOver(copy.data(), 299), nullptr);
  }
  ASSERT_NE(shared, nullptr);
  shared->setNofNeighbours(6);
  for (int q = 0; q < 300; q += 11) {
    if (q == 40) continue;
    shared->setSourcePoint(copy[static_cast<size_t>(q)]);
    const auto expected = bruteForce(copy, copy[static_cast<size_t>(q)], 6);
    ASSERT_EQ(shared->getNofFoundNeighbours(), 6);
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(shared->getNeighbourPositionIndex(i), expected[static_cast<size_t>(i)].second) << q;
  }
  // Far out the answer comes from the array the sharer was given.
  shared->setSourcePoint(Vector3D(3e19f, 0, 0));
  EXPECT_EQ(shared->getNofFoundNeighbours(), 6);
}

// Moved points, from a jitter within a leaf to points sent anywhere (children
// that overlap), and a lattice shifted as a whole (ties): the refitted tree
// answers as a linear scan over the new positions, bounded queries too, and
// the tree it came from still answers for the old ones.
TEST(NeighbourHood, RefitOverMovedPointsAnswersAsANewTree) {
  struct Case {
    const char* name;
    std::vector<Vector3D> before, after;
  };
  std::vector<Case> cases;
  {
    std::vector<Vector3D> p = randomPoints(3000, 21), jitter = randomPoints(3000, 22);
    std::vector<Vector3D> q = p;
    for (size_t i = 0; i < q.size(); ++i) q[i] += (jitter[i] - Vector3D(0.5f, 0.5f, 0.5f)) * 0.02f;
    cases.push_back({"jitter", p, q});
    cases.push_back({"sent anywhere", p, randomPoints(3000, 23)});
  }
  {
    std::vector<Vector3D> p = lattice(9), q = p;
    for (Vector3D& v : q) v = v * 0.5f + Vector3D(0.25f, 0.0f, 3.0f);
    p[5] = q[5] = Vector3D(NAN, 0, 0);
    cases.push_back({"lattice shifted, one NaN", p, q});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.before.size());
    NeighbourHood nh(c.before.data(), n, 12);
    const std::unique_ptr<NeighbourHood> fit = nh.refitOver(c.after.data(), n);
    ASSERT_NE(fit, nullptr);
    for (int q = 0; q < n; q += 37) {
      if (!std::isfinite(c.after[static_cast<size_t>(q)].x)) continue;
      const Vector3D at = c.after[static_cast<size_t>(q)] + Vector3D(0.01f, 0.0f, 0.0f);
      const auto expected = bruteForce(c.after, at, 12);
      fit->setSourcePoint(at);
      ASSERT_EQ(fit->getNofFoundNeighbours(), 12) << q;
      for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(fit->getNeighbourPositionIndex(i), expected[static_cast<size_t>(i)].second) << q << " rank " << i;
        ASSERT_EQ(fit->getSquaredDistance(i), expected[static_cast<size_t>(i)].first) << q << " rank " << i;
      }
      // Bounded just above the 5th: exactly the first 5 (or more on a tie).
      fit->setSourcePointWithin(at, std::nextafter(expected[4].first, 1e30f));
      ASSERT_GE(fit->getNofFoundNeighbours(), 5) << q;
      for (int i = 0; i < 5; ++i) ASSERT_EQ(fit->getNeighbourPositionIndex(i), expected[static_cast<size_t>(i)].second);
      nh.setSourcePoint(c.before[static_cast<size_t>(q)]);
      ASSERT_EQ(nh.getNeighbourPositionIndex(0), bruteForce(c.before, c.before[static_cast<size_t>(q)], 1)[0].second);
    }
  }
  // Not the same points: another count, or another set of finite ones.
  std::vector<Vector3D> p = randomPoints(100, 24), q = p;
  NeighbourHood nh(p.data(), 100, 4);
  EXPECT_EQ(nh.refitOver(q.data(), 99), nullptr);
  q[7].z = INFINITY;
  EXPECT_EQ(nh.refitOver(q.data(), 100), nullptr);
}

TEST(NeighbourHood, ComputeNormalOfPlaneAndDegenerateSets) {
  // A tilted noisy-free plane: the normal is its unit normal up to sign.
  const Vector3D expected = Vector3D(1, -2, 2) / 3.0f;
  const Vector3D u = Vector3D(2, 1, 0) / std::sqrt(5.0f);
  const Vector3D v = Vector3D::crossProduct(expected, u);
  std::vector<Vector3D> plane;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) plane.push_back(Vector3D(3, 4, 5) + u * float(i) + v * float(j) * 0.5f);
  NeighbourHood nh(plane.data(), 64, 20);
  nh.setSourcePoint(plane[27]);
  const Vector3D n = nh.computeNormal();
  EXPECT_NEAR(n.getLength(), 1.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(Vector3D::dotProduct(n, expected)), 1.0f, 1e-5f);

  // Sets that span no plane still answer a unit vector, normal to their line
  // where they have one (a zero normal used to be written into surfels).
  struct Case { const char* name; std::vector<Vector3D> points; Vector3D line; };
  const Case degenerate[] = {
      {"one point", {Vector3D(2, 3, 4)}, Vector3D()},
      {"two points", {Vector3D(0, 0, 0), Vector3D(1, 0, 0)}, Vector3D(1, 0, 0)},
      {"coincident", std::vector<Vector3D>(6, Vector3D(1, 1, 1)), Vector3D()},
      {"collinear", {Vector3D(0, 0, 0), Vector3D(1, 1, 1), Vector3D(2, 2, 2), Vector3D(3, 3, 3)}, Vector3D(1, 1, 1)},
  };
  for (const Case& c : degenerate) {
    SCOPED_TRACE(c.name);
    NeighbourHood d(c.points.data(), static_cast<int>(c.points.size()), 10);
    d.setSourcePoint(c.points[0]);
    const Vector3D dn = d.computeNormal();
    EXPECT_NEAR(dn.getLength(), 1.0f, 1e-6f);
    EXPECT_NEAR(Vector3D::dotProduct(dn, c.line), 0.0f, 1e-6f);
  }
}

// Far enough out the float squares of the distances overflow; the query must
// still find every point it asks for, nearest first, so that callers never
// see index -1 over a non-empty set.
TEST(NeighbourHood, FarQueryStillFindsItsNeighbours) {
  const std::vector<Vector3D> points = {Vector3D(0, 0, 0), Vector3D(3e19f, 0, 0), Vector3D(5e19f, 0, 0), Vector3D(-1e20f, 0, 0)};
  NeighbourHood nh(points.data(), 4, 3);
  nh.setSourcePoint(Vector3D(1e20f, 0, 0));
  ASSERT_EQ(nh.getNofFoundNeighbours(), 3);
  EXPECT_EQ(nh.getNeighbourPositionIndex(0), 2);
  EXPECT_EQ(nh.getNeighbourPositionIndex(1), 1);
  EXPECT_EQ(nh.getNeighbourPositionIndex(2), 0);
  EXPECT_EQ(nh.getSquaredDistance(0), INFINITY);

  nh.setNofNeighbours(10);
  nh.setSourcePoint(Vector3D(-1e30f, 0, 0));
  ASSERT_EQ(nh.getNofFoundNeighbours(), 4);
  EXPECT_EQ(nh.getNeighbourPositionIndex(0), 3);
  // Queries in range are untouched by the fallback.
  nh.setSourcePoint(Vector3D(2, 0, 0));
  EXPECT_EQ(nh.getNeighbourPositionIndex(0), 0);
  EXPECT_EQ(nh.getSquaredDistance(0), 4.0f);
}

TEST(AdjacencyGraph, NormalOfEachSurfelOnASphere) {
  const shapes::Cloud cloud = shapes::sphere(400);
  SurfelCollection collection(SurfelInterface::BaseSurfel_PropertyDescriptor);
  for (size_t i = 0; i < cloud.size(); ++i) collection.addSurfel(false)->setPosition(cloud.positions[i]);
  AdjacencyGraph graph(&collection, 8);
  for (int i = 0; i < 400; i += 13) {
    const Vector3D n = graph.computeNormal(i, 8);
    EXPECT_NEAR(n.getLength(), 1.0f, 1e-5f) << i;
    EXPECT_GT(std::fabs(Vector3D::dotProduct(n, cloud.normals[static_cast<size_t>(i)])), 0.98f) << i;
  }
  EXPECT_EQ(graph.computeNormal(400, 8), Vector3D());
}
