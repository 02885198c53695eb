/*
 * Builds distance fields, narrow bands and neighbour queries under several thread counts and
 * checks that the count does not show in the result. A field is flattened into a list of words by
 * fingerprint(), so that two separately allocated trees can be compared with one equality test;
 * the one-thread build serves as reference. The helpers underneath, parallelFor and TaskQueue, are
 * tested for running their work exactly once and for carrying exceptions back. The last two tests
 * drive the progress callback, whose return value decides whether a build goes on.
 */
#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "host/parallel.h"
#include "host/neighbourhood.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Everything a build decides, in pre-order: each node's level, state and
// children, and per corner the bits of both floats and which float it is
// (first-seen numbering, so that sharing between cells is compared too).
std::vector<uint32_t> fingerprint(Octree& t) {
  struct Walk : OctreeVisitor {
    std::vector<uint32_t> out;
    // Addresses differ from build to build, so a float is named by the order in which the walk
    // first meets its address. Two trees match here only if the same corners point to the same
    // shared floats.
    std::map<const float*, uint32_t> ids;
    void add(const float* v) {
      if (!v) {
        // Read back as a float, these bits are a NaN, which equals nothing, so the later count of
        // UndefinedValue cannot mistake a missing corner for an undefined one.
        out.push_back(0xffffffffu);
        return;
      }
      uint32_t bits;
      std::memcpy(&bits, v, sizeof bits);
      out.push_back(bits);
      // The size is taken before the insertion and emplace leaves an existing entry alone: the
      // first address gets 0, the next new one 1, and the first again yields 0.
      out.push_back(ids.emplace(v, static_cast<uint32_t>(ids.size())).first->second);
    }
    bool visit(CellDescriptor& d) override {
      // Bit 0 tells whether there are children, the state starts at bit 1 and the level at bit 8.
      // Level 3 with state 1 and children gives 768 + 2 + 1 = 771. A state of 128 or more would
      // run into the level.
      out.push_back(static_cast<uint32_t>(d.node->level) << 8 | static_cast<uint32_t>(d.node->state) << 1 |
                    (d.node->children ? 1u : 0u));
      for (int c = 0; c < 8; ++c) {
        add(d.node->cornerValue(c));
        add(d.node->nextCornerValue(c));
      }
      return true;
    }
  } walk;
  walk.visitInterior = 1;
  t.traverse(walk);
  return walk.out;
}

// A failed build is reported here but still returned as null, because gtest's ASSERT macros cannot
// be used in a function that returns a value. Callers therefore assert the pointer before using
// it.
std::unique_ptr<Octree> build(const shapes::Cloud& c, DistanceMethod m, int threads, int k = 15) {
  DistanceFieldParams p;
  p.depth = 6;
  p.method = m;
  p.neighbourCount = k;
  p.threads = threads;
  QString error;
  std::unique_ptr<Octree> t(createDistanceField(c.positions, c.normals, p, &error));
  EXPECT_TRUE(t) << error.toStdString();
  return t;
}

TEST(Threads, FieldIsTheSameAtEveryThreadCount) {
  // A noisy torus with a run of duplicates: neighbours tie, and many corners
  // share one nearest point, so the per-point caches are met from several
  // threads at once.
  shapes::Cloud cloud = shapes::torus(4000, 1.0f, 0.35f);
  shapes::Random rnd(5);
  auto jitter = [&rnd] { return static_cast<float>(0.01 * (rnd.uniform() - 0.5)); };
  for (Vector3D& p : cloud.positions) p += Vector3D(jitter(), jitter(), jitter());
  // The copies are taken after the jitter, so they coincide bit for bit with the first 50 points.
  for (size_t i = 0; i < 50; ++i) {
    cloud.positions.push_back(cloud.positions[i]);
    cloud.normals.push_back(cloud.normals[i]);
  }
  struct Case {
    DistanceMethod method;
    int k;
  };
  const Case cases[] = {{TangentPlane, 15}, {WeightedLeastSquares, 15}, {OptimizedWeightedLeastSquares, 15},
                        {NextPoint, 15}, {TangentPlane, 2}};
  for (const Case& c : cases) {
    std::unique_ptr<Octree> one = build(cloud, c.method, 1, c.k);
    ASSERT_TRUE(one);
    const std::vector<uint32_t> reference = fingerprint(*one);
    // Every corner got its estimate, the last batch of the walk as well.
    size_t undefined = 0;
    // Node words and ids are reread as floats too, which spares the scan from knowing the layout.
    // Small integers become tiny denormals, 771 for instance about 1.08e-42, so the count holds as
    // long as UndefinedValue is no such number.
    for (size_t i = 0; i < reference.size(); ++i) {
      float v;
      std::memcpy(&v, &reference[i], sizeof v);
      if (v == UndefinedValue) ++undefined;
    }
    EXPECT_EQ(undefined, 0u) << "method " << c.method;
    for (int threads : {2, 8}) {
      std::unique_ptr<Octree> many = build(cloud, c.method, threads, c.k);
      ASSERT_TRUE(many);
      EXPECT_EQ(many->cornerCount(), one->cornerCount());
      EXPECT_TRUE(fingerprint(*many) == reference) << "method " << c.method << " k " << c.k << ", " << threads
                                                   << " threads";
    }
  }
}

TEST(Threads, RimIsTheSameAtEveryThreadCount) {
  const shapes::Cloud cloud = shapes::sphereWithHole(6000, 1.0f, 0.6f);
  std::set<std::tuple<int, int, int>> reference;
  // One thread has to come first, since its rim is what the later passes are compared with.
  for (int threads : {1, 2, 8}) {
    // The band is given no thread count of its own, unlike build(), so the default is set as well.
    setDefaultThreads(threads);
    std::unique_ptr<Octree> t = build(cloud, TangentPlane, threads);
    ASSERT_TRUE(t);
    // The band works on a raw pointer; declared after the tree, it is destroyed before it.
    NarrowBand band(t.get());
    band.buildNarrowBand();
    band.findBoundaryNodes(5, 5);
    std::set<std::tuple<int, int, int>> rim;
    for (OctreeNode* cell : band.boundaryNodes) {
      EXPECT_EQ(cell->boundary, 1);
      // Cells of different trees have different addresses, so they are compared by coordinates.
      // The set also drops repeats, so a boundaryCount that counted a cell twice would not match
      // its size.
      rim.insert({cell->x, cell->y, cell->z});
    }
    EXPECT_EQ(band.boundaryCount, static_cast<int>(rim.size()));
    if (threads == 1) {
      reference = rim;
      EXPECT_GT(reference.size(), 0u) << "the hole should have a rim";
    } else {
      EXPECT_TRUE(rim == reference) << threads << " threads";
    }
  }
  setDefaultThreads(0);
}

// The bounded query finds exactly the nearest of the points below the bound,
// in the order of the unbounded one.
TEST(Threads, BoundedQueryFindsTheNearestWithinReach) {
  const shapes::Cloud cloud = shapes::sphere(2000);
  NeighbourHood hood(cloud.positions.data(), static_cast<int>(cloud.size()), 3);
  const shapes::Cloud queries = shapes::sphere(60, 1.2f);
  const float inf = std::numeric_limits<float>::infinity();
  for (const Vector3D& q : queries.positions) {
    // Pairs sort by squared distance and then by index, which is the order expected of the query
    // when distances tie.
    std::vector<std::pair<float, int>> ranked;
    for (size_t i = 0; i < cloud.size(); ++i) {
      const Vector3D d = cloud.positions[i] - q;
      ranked.push_back({d.x * d.x + d.y * d.y + d.z * d.z, static_cast<int>(i)});
    }
    std::sort(ranked.begin(), ranked.end());
    // Below the nearest, between the 2nd and 3rd, above the 3rd, none, all.
    const float bounds[] = {ranked[0].first, std::nextafter(ranked[1].first, inf), ranked[2].first * 4.0f, 0.0f,
                            inf};
    for (float bound : bounds) {
      size_t expected = 0;
      while (expected < 3 && ranked[expected].first < bound) ++expected;
      hood.setSourcePointWithin(q, bound);
      ASSERT_EQ(hood.getNofFoundNeighbours(), static_cast<int>(expected)) << "bound " << bound;
      for (size_t i = 0; i < expected; ++i)
        EXPECT_EQ(hood.getNeighbourPositionIndex(static_cast<int>(i)), ranked[i].second) << "bound " << bound;
    }
  }
}

TEST(Threads, ThreadCountIsChecked) {
  const shapes::Cloud cloud = shapes::sphere(200);
  // The nearest values outside the accepted range on either side; the message must name both the
  // rejected number and the range.
  for (int threads : {-1, 1025}) {
    DistanceFieldParams p;
    p.threads = threads;
    QString error;
    EXPECT_EQ(createDistanceField(cloud.positions, cloud.normals, p, &error), nullptr);
    EXPECT_TRUE(error.contains(QString::number(threads)) && error.contains("0..1024")) << error.toStdString();
  }
}

TEST(Threads, EveryItemRunsOnce) {
  struct Case {
    size_t count, grain;
    int threads;
  };
  // Covers no items, fewer items than threads, a single thread and a grain larger than the count.
  // 1000 is 142 * 7 + 6 and 4097 is 64 * 64 + 1, so neither divides evenly by its grain.
  const Case cases[] = {{0, 4, 4}, {1, 1, 8}, {1000, 7, 1}, {1000, 7, 3}, {1000, 5000, 8}, {4097, 64, 8}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<bool> workerInRange{true};
    parallelFor(c.count, c.threads, c.grain, [&](size_t begin, size_t end, int worker) {
      if (worker < 0 || worker >= c.threads) workerInRange = false;
      for (size_t i = begin; i < end; ++i) ++seen[i];
    });
    size_t once = 0;
    // An item that was skipped and one that ran twice both fail the test for 1, so either lowers
    // the sum.
    for (const std::atomic<int>& s : seen) once += s == 1;
    EXPECT_EQ(once, c.count) << c.count << " items, grain " << c.grain << ", " << c.threads << " threads";
    EXPECT_TRUE(workerInRange);
  }

  // More tasks than the backlog holds, so the submitter runs some itself.
  for (int threads : {1, 2, 8}) {
    std::vector<std::atomic<int>> seen(500);
    std::atomic<bool> workerInRange{true};
    {
      // The queue lives in an inner scope while the counters stay outside, so that its destructor
      // runs before the final check and tasks never outlive what they refer to.
      TaskQueue queue(threads);
      EXPECT_EQ(queue.threads(), threads);
      // The index is captured by value, because the loop may have moved on by the time a task
      // runs.
      for (size_t i = 0; i < seen.size(); ++i)
        queue.submit([&seen, &workerInRange, i, threads](int worker) {
          if (worker < 0 || worker >= threads) workerInRange = false;
          ++seen[i];
        });
      queue.finish();
      size_t once = 0;
      for (const std::atomic<int>& s : seen) once += s == 1;
      EXPECT_EQ(once, seen.size()) << threads << " threads";
      // Still usable after finish.
      queue.submit([&seen](int) { ++seen[0]; });
    }
    // One run comes from the first round and one from the task submitted after finish(). No second
    // finish() was called, so the destructor must have completed that task.
    EXPECT_EQ(seen[0], 2) << threads << " threads";
    EXPECT_TRUE(workerInRange);
  }
}

// Out of memory on a worker reaches the caller instead of ending the process.
TEST(Threads, ErrorsReachTheCaller) {
  for (int threads : {1, 4}) {
    EXPECT_THROW(parallelFor(100, threads, 1,
                             [](size_t begin, size_t end, int) {
                               // Tests for the range that holds item 57, not for an exact start,
                               // so one call throws however the items are split: 50 to 60 would,
                               // 58 to 60 would not.
                               if (begin <= 57 && 57 < end) throw std::bad_alloc();
                             }),
                 std::bad_alloc)
        << threads << " threads";
    TaskQueue queue(threads);
    std::atomic<int> ran{0};
    bool thrown = false;
    // Both submit() and finish() are inside the try, so the test accepts the error from either.
    try {
      for (int i = 0; i < 20; ++i)
        queue.submit([&ran, i](int) {
          ++ran;
          if (i == 3) throw std::bad_alloc();
        });
      queue.finish();
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown) << threads << " threads";
    // Once reported, the queue goes on.
    queue.finish();
    queue.submit([&ran](int) { ++ran; });
    queue.finish();
    // Tasks 0 to 3 count four, the throwing one included since it increments first, and the late
    // task makes five. Only a lower bound is checked, leaving open how many of the other 16 still
    // run after the error.
    EXPECT_GE(ran, 5) << threads << " threads";
  }
}

TEST(Threads, SharedNeighbourhoodAnswersLikeItsSource) {
  const shapes::Cloud cloud = shapes::sphere(3000);
  NeighbourHood source(cloud.positions.data(), static_cast<int>(cloud.size()), 7);
  std::unique_ptr<NeighbourHood> shared = source.share();
  EXPECT_EQ(shared->getNofNeighbours(), 7);
  const shapes::Cloud queries = shapes::sphere(200, 1.3f);
  for (const Vector3D& q : queries.positions) {
    source.setSourcePoint(q);
    shared->setSourcePoint(q);
    ASSERT_EQ(shared->getNofFoundNeighbours(), 7);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(shared->getNeighbourPositionIndex(i), source.getNeighbourPositionIndex(i));
  }
  // Rebuilding the source leaves the sharer on the old points.
  source.setPositions(queries.positions.data(), static_cast<int>(queries.size()));
  // Index 42 exists in the old cloud and in the new one, so the position is compared as well as
  // the index.
  shared->setSourcePoint(cloud.positions[42]);
  EXPECT_EQ(shared->getNeighbourPositionIndex(0), 42);
  EXPECT_EQ(shared->getNeighbourPosition(0), cloud.positions[42]);
}

}  // namespace

// Progress is read from the walking thread only and changes no bit of the
// field; the shares rise to 1.
TEST(Threads, ProgressLeavesTheFieldAsItIs) {
  const shapes::Cloud cloud = shapes::torus(4000, 1.0f, 0.35f);
  for (int threads : {1, 4}) {
    std::unique_ptr<Octree> plain = build(cloud, TangentPlane, threads);
    ASSERT_TRUE(plain);
    // Method and neighbour count stay at their defaults here, so the comparison also relies on
    // these being the TangentPlane and 15 that build() sets.
    DistanceFieldParams p;
    p.depth = 6;
    p.threads = threads;
    std::vector<double> shares;
    p.progress = [&shares](double f) {
      shares.push_back(f);
      return true;
    };
    QString error;
    std::unique_ptr<Octree> reported(createDistanceField(cloud.positions, cloud.normals, p, &error));
    ASSERT_TRUE(reported) << error.toStdString();
    EXPECT_TRUE(fingerprint(*reported) == fingerprint(*plain)) << threads << " threads";
    // Asserted before back() is called, which needs a non-empty vector.
    ASSERT_GT(shares.size(), 10u) << "reports along the way, not only at the end";
    EXPECT_EQ(shares.back(), 1.0);
    for (size_t i = 0; i < shares.size(); ++i) {
      EXPECT_GE(shares[i], 0.0);
      EXPECT_LE(shares[i], 1.0);
      if (i > 0) {
        EXPECT_GE(shares[i], shares[i - 1]) << "report " << i;
      }
    }
  }
}

// Cancelling at the first report, midway or at the last answers null with
// "cancelled" and no report follows the refusal (LSan sees what is freed).
TEST(Threads, ProgressCancelsTheField) {
  const shapes::Cloud cloud = shapes::torus(4000, 1.0f, 0.35f);
  for (int threads : {1, 4})
    for (double at : {0.0, 0.5, 1.0}) {
      DistanceFieldParams p;
      p.depth = 6;
      p.threads = threads;
      int calls = 0, callsAfter = 0;
      double refusedAt = -1.0;
      p.progress = [&](double f) {
        ++calls;
        if (refusedAt >= 0.0) ++callsAfter;
        // With at = 0.5, a report of 0.2 returns true and the build goes on; the first report of
        // 0.5 or more is stored in refusedAt and answered with false. The initial -1 means not yet
        // refused, which works because shares are not negative.
        if (f < at || refusedAt >= 0.0) return refusedAt < 0.0;
        refusedAt = f;
        return false;
      };
      QString error;
      std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, p, &error));
      // Holds for at = 1.0 too: a refusal of the last report still discards the field.
      EXPECT_FALSE(t) << threads << " threads, at " << at;
      EXPECT_EQ(error, "cancelled");
      EXPECT_EQ(callsAfter, 0);
      if (at < 1.0) {
        EXPECT_LT(refusedAt, 1.0) << "stopped before the end";
      }
      if (at == 0.0) {
        EXPECT_EQ(calls, 1);
      }
    }
}
