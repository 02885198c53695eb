// Times the preprocessing operations on noisy spheres of two sizes, run the
// way the dialog runs them (on a surfel collection), and prints milliseconds
// per operation, surfels per second and the growth from the smaller size.
// Then compares "Center of Mass" with a linear-scan neighbour search on a
// small subset, as a ratio, and checks that both mark the same surfels.
//
// Usage: bench_preprocessing [surfels]   (default 100000; also runs a quarter)

#include "host/scene.h"
#include "preprocessing/bilateralsmoother.h"
#include "preprocessing/classification.h"
#include "preprocessing/normals.h"
#include "preprocessing/outliers.h"
#include "tests/common/benchsupport.h"
#include "tests/common/shapes.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<Object> makeObject(int n) {
  shapes::Cloud c = shapes::sphere(n);
  shapes::addNormalNoise(c, 0.002f, 13);
  return benchsupport::objectFromCloud(c, "bench", 0.01f);
}

// The outlier test with every neighbour found by scanning all points.
std::vector<char> bruteForceOutliers(const std::vector<Vector3D>& p, int k, float tolerance) {
  const size_t n = p.size();
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    float nearest = -1.0f;
    for (size_t j = 0; j < n; ++j) {
      const float d = (p[j] - p[i]).getLength();
      if (j != i && d > 0.0f && (nearest < 0.0f || d < nearest)) nearest = d;
    }
    sum += nearest;
  }
  const float limit = static_cast<float>(sum / static_cast<double>(n)) * tolerance;
  std::vector<char> out(n, 0);
  std::vector<std::pair<float, size_t>> d(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) d[j] = {(p[j] - p[i]).getSquaredLength(), j};
    std::nth_element(d.begin(), d.begin() + (k - 1), d.end());
    Vector3D c;
    for (int j = 0; j < k; ++j) c += p[d[static_cast<size_t>(j)].second];
    c = c / static_cast<float>(k);
    out[i] = (p[i] - c).getLength() < limit ? 0 : 1;
  }
  return out;
}

void compareWithLinearScan(int n) {
  shapes::Cloud c = shapes::sphere(n);
  shapes::addNormalNoise(c, 0.002f, 13);
  for (int i = 0; i < n / 100; ++i) c.positions[static_cast<size_t>(i * 100)] *= 1.5f;  // a few outliers
  QElapsedTimer timer;
  timer.start();
  const std::vector<char> fast = findOutliers(c.positions, 10, 5.0f);
  const double tf = static_cast<double>(timer.nsecsElapsed()) * 1e-6;
  timer.restart();
  const std::vector<char> slow = bruteForceOutliers(c.positions, 10, 5.0f);
  const double tb = static_cast<double>(timer.nsecsElapsed()) * 1e-6;
  int marked = 0;
  for (char f : fast) marked += f;
  std::printf("\nCenter of Mass (k 10, t 5) on %d surfels: k-d tree %.2f ms, linear scan %.1f ms, ratio x%.0f; "
              "%d marked, same marks: %s\n",
              n, tf, tb, tb / tf, marked, fast == slow ? "yes" : "NO");
}

// Milliseconds for one run on a fresh copy of the cloud.
double timeOne(int n, const std::function<void(SurfelCollection&)>& op) {
  std::unique_ptr<Object> object = makeObject(n);
  QElapsedTimer timer;
  timer.start();
  op(*object->getSurfelCollection());
  return static_cast<double>(timer.nsecsElapsed()) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const int large = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int small = large / 4;
  if (small < 10) {
    std::fprintf(stderr, "surfels %d: need at least 40\n", large);
    return 1;
  }
  qInstallMessageHandler(benchsupport::quiet);

  struct Operation {
    const char* name;
    std::function<void(SurfelCollection&)> run;
  };
  const Operation operations[] = {
      {"Smooth (sigmaI 4, sigmaS 4)", [](SurfelCollection& c) { BilateralSmoother().smooth(&c, BilateralParams()); }},
      {"Smooth Normals (k 50)", [](SurfelCollection& c) { smoothNormals(c, NormalEstimationParams()); }},
      {"Center of Mass (k 10, t 5)", [](SurfelCollection& c) { markOutliers(c, OutlierParams()); }},
      {"Classify (k 10, tau 1)", [](SurfelCollection& c) { classifyFlippedNormals(c, FlippedNormalSettings()); }},
      {"Classify (+100 planes)",
       [](SurfelCollection& c) {
         FlippedNormalSettings s;
         s.usePlanes = true;
         classifyFlippedNormals(c, s);
       }},
  };

  std::printf("%-30s %12s %14s %12s %14s %8s\n", "operation", "ms @small", "surfels/s", "ms @large", "surfels/s",
              "growth");
  std::printf("%-30s %12d %14s %12d %14s %8s\n", "(surfels)", small, "", large, "", "x4 in n");
  for (const Operation& op : operations) {
    const double ts = timeOne(small, op.run);
    const double tl = timeOne(large, op.run);
    std::printf("%-30s %12.1f %14.0f %12.1f %14.0f %8.2f\n", op.name, ts, small / (ts * 1e-3), tl, large / (tl * 1e-3),
                tl / ts);
  }
  compareWithLinearScan(2000);
  return 0;
}
