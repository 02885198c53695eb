// k-nearest-neighbour queries per second of NeighbourHood against a linear
// scan, over uniform points in a cube and points on a sphere, with queries in
// a spatially coherent order (a Morton curve), in the tree's own order
// (spatialOrder, as the cleaning's all-point passes run) and in random order
// (a scan's file order). Every brute-force query also checks the tree's answer.
// Then the distance field's pattern on a torus: the nearest point of each
// corner of the cells that hold points, in a Morton walk, bounded by the last
// answer, and the 15 nearest around each answer; and the build on 1 and 2
// threads. Rates are medians of repeats.
//
//   bench_knn [maxPoints] [repeats] [walk]   (default 1000000 3; walk: only the torus rows)

#include "host/neighbourhood.h"
#include "host/parallel.h"
#include "preprocessing/thinning.h"
#include "tests/common/shapes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<Vector3D> cube(int n, uint64_t seed) {
  shapes::Random r(seed);
  std::vector<Vector3D> p(static_cast<size_t>(n));
  for (Vector3D& v : p)
    v = Vector3D(static_cast<float>(r.uniform()), static_cast<float>(r.uniform()), static_cast<float>(r.uniform()));
  return p;
}

// Query indices along a Morton curve over the bounding box.
std::vector<int> coherentOrder(const std::vector<Vector3D>& p) {
  Vector3D lo = p[0], hi = p[0];
  for (const Vector3D& v : p)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], v[d]);
      hi[d] = std::max(hi[d], v[d]);
    }
  std::vector<std::pair<uint64_t, int>> keyed(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    uint64_t code = 0;
    for (int d = 0; d < 3; ++d) {
      const float extent = hi[d] > lo[d] ? hi[d] - lo[d] : 1.0f;
      code |= spreadBits(static_cast<uint64_t>((p[i][d] - lo[d]) / extent * 2097151.0f)) << d;
    }
    keyed[i] = {code, static_cast<int>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<int> order(p.size());
  for (size_t i = 0; i < p.size(); ++i) order[i] = keyed[i].second;
  return order;
}

std::vector<int> randomOrder(size_t n, uint64_t seed) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  shapes::Random r(seed);
  for (size_t i = n - 1; i > 0; --i) std::swap(order[i], order[static_cast<size_t>(r.uniform() * double(i + 1))]);
  return order;
}

// The k best by (squared distance, index), with the tree's float metric.
void bruteForce(const std::vector<Vector3D>& p, const Vector3D& q, int k, std::vector<std::pair<float, int>>& best) {
  best.clear();
  for (size_t i = 0; i < p.size(); ++i) {
    const float dx = q.x - p[i].x, dy = q.y - p[i].y, dz = q.z - p[i].z;
    const std::pair<float, int> e(dx * dx + dy * dy + dz * dz, static_cast<int>(i));
    if (static_cast<int>(best.size()) == k && !(e < best.back())) continue;
    if (static_cast<int>(best.size()) < k) best.push_back(e); else best.back() = e;
    for (size_t j = best.size() - 1; j > 0 && best[j] < best[j - 1]; --j) std::swap(best[j], best[j - 1]);
  }
}

// This thread's processor time: on a loaded machine wall time also counts
// the turns other processes take on the same core.
double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Corners of the cells of side h that hold a point, cell by cell in Morton
// order, as the field's walk meets them.
std::vector<Vector3D> walkCorners(const std::vector<Vector3D>& p, float h) {
  std::vector<uint64_t> cells(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    uint64_t code = 0;
    for (int d = 0; d < 3; ++d) code |= spreadBits(static_cast<uint64_t>((p[i][d] + 4.0f) / h)) << d;
    cells[i] = code;
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  std::vector<Vector3D> corners;
  corners.reserve(cells.size() * 8);
  for (uint64_t code : cells) {
    float c[3];
    for (int d = 0; d < 3; ++d) {
      uint64_t v = 0;
      for (int b = 0; b < 21; ++b) v |= ((code >> (3 * b + d)) & 1u) << b;
      c[d] = static_cast<float>(v) * h - 4.0f;
    }
    for (int k = 0; k < 8; ++k)
      corners.push_back(Vector3D(c[0] + (k & 1) * h, c[1] + ((k >> 1) & 1) * h, c[2] + ((k >> 2) & 1) * h));
  }
  return corners;
}

struct Data {
  std::string name;
  std::vector<Vector3D> points;
};

}  // namespace

int main(int argc, char** argv) {
  const int maxPoints = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::vector<int> sizes = {100000, 1000000};
  sizes.erase(std::remove_if(sizes.begin(), sizes.end(), [maxPoints](int n) { return n > maxPoints; }), sizes.end());
  if (sizes.empty()) sizes.push_back(maxPoints);

  std::printf("%-7s %8s %3s %-9s %9s %12s %11s %8s %s\n", "cloud", "points", "k", "order", "build ms", "tree q/s",
              "scan q/s", "ratio", "checked");
  double checksum = 0.0;
  if (argc > 3 && std::string(argv[3]) == "walk") sizes.clear();
  for (int n : sizes) {
    const Data sets[] = {{"cube", cube(n, 17)}, {"sphere", shapes::sphere(n).positions}};
    for (const Data& data : sets) {
      const Clock::time_point buildStart = Clock::now();
      NeighbourHood nh(data.points.data(), n, 10);
      const double buildMs = secondsSince(buildStart) * 1e3;
      const std::vector<int> orders[] = {coherentOrder(data.points), nh.spatialOrder(),
                                         randomOrder(data.points.size(), 5)};
      const char* orderNames[] = {"coherent", "tree", "random"};
      for (int k : {10, 40}) {
        nh.setNofNeighbours(k);
        for (int o = 0; o < 3; ++o) {
          const std::vector<int>& order = orders[o];
          const size_t queries = std::min<size_t>(order.size(), 200000);
          const Clock::time_point start = Clock::now();
          for (size_t i = 0; i < queries; ++i) {
            nh.setSourcePoint(data.points[static_cast<size_t>(order[i])]);
            checksum += nh.getSquaredDistance(k - 1);
          }
          const double treeRate = queries / secondsSince(start);

          // The scan is O(n) per query: a subset of the same queries.
          const size_t scanQueries = n >= 1000000 ? 20 : 200;
          std::vector<std::pair<float, int>> best;
          best.reserve(static_cast<size_t>(k));
          double scanSeconds = 0.0;
          int mismatches = 0;
          for (size_t i = 0; i < scanQueries; ++i) {
            const Vector3D& q = data.points[static_cast<size_t>(order[i * (queries / scanQueries)])];
            const Clock::time_point s = Clock::now();
            bruteForce(data.points, q, k, best);
            scanSeconds += secondsSince(s);
            nh.setSourcePoint(q);
            for (int j = 0; j < k; ++j)
              if (nh.getNeighbourPositionIndex(j) != best[static_cast<size_t>(j)].second) { ++mismatches; break; }
          }
          const double scanRate = scanQueries / scanSeconds;
          std::printf("%-7s %8d %3d %-9s %9.1f %12.0f %11.1f %8.0f %zu, %d wrong\n", data.name.c_str(), n, k,
                      orderNames[o], buildMs, treeRate, scanRate, treeRate / scanRate, scanQueries, mismatches);
          std::fflush(stdout);
        }
      }
    }
  }

  // The field's pattern: 405k points on a torus as the 1M-point scan thins
  // to, cells of about two spacings as at depth 8.
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int torusPoints = std::min(maxPoints, 405000);
  const std::vector<Vector3D> torus = shapes::torus(torusPoints).positions;
  const std::vector<Vector3D> corners = walkCorners(torus, 0.0121f * std::sqrt(405000.0f / torusPoints));
  std::printf("\n%-26s %8s %9s %12s %s\n", "torus walk", "points", "queries", "q/s", "(processor time, median of repeats)");
  NeighbourHood walk(torus.data(), torusPoints, 1);
  std::vector<double> nearestRate, planeRate;
  for (int r = 0; r < repeats; ++r) {
    int last = -1;
    double start = cpuSeconds();
    std::vector<int> answers(corners.size());
    walk.setNofNeighbours(1);
    for (size_t i = 0; i < corners.size(); ++i) {
      const Vector3D& q = corners[i];
      if (last >= 0) {
        const Vector3D d = q - torus[static_cast<size_t>(last)];
        walk.setSourcePointWithin(q, (d.x * d.x + d.y * d.y + d.z * d.z) * 1.0001f + 1e-30f);
      } else {
        walk.setSourcePoint(q);
      }
      last = walk.getNeighbourPositionIndex(0);
      answers[i] = last;
    }
    nearestRate.push_back(corners.size() / (cpuSeconds() - start));
    walk.setNofNeighbours(15);
    start = cpuSeconds();
    for (size_t i = 0; i < corners.size(); i += 8) {
      walk.setSourcePoint(torus[static_cast<size_t>(answers[i])]);
      checksum += walk.getSquaredDistance(14);
    }
    planeRate.push_back(((corners.size() + 7) / 8) / (cpuSeconds() - start));
  }
  std::printf("%-26s %8d %9zu %12.0f\n", "nearest, bounded by last", torusPoints, corners.size(), median(nearestRate));
  std::printf("%-26s %8d %9zu %12.0f\n", "15 nearest of the nearest", torusPoints, (corners.size() + 7) / 8, median(planeRate));
  for (int threads : {1, 2}) {
    setDefaultThreads(threads);
    std::vector<double> ms;
    for (int r = 0; r < repeats; ++r) {
      const Clock::time_point start = Clock::now();
      NeighbourHood built(torus.data(), torusPoints, 10);
      ms.push_back(secondsSince(start) * 1e3);
      checksum += built.spatialOrder()[0];
    }
    std::printf("build on %d thread%s %13d %9s %9.1f ms\n", threads, threads > 1 ? "s" : " ", torusPoints, "", median(ms));
  }
  setDefaultThreads(0);
  std::printf("(checksum %.3f)\n", checksum);
  return 0;
}
