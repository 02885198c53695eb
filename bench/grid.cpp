// Distance field construction on synthetic oriented clouds: time, nodes,
// narrow-band cells and peak memory per shape, size, depth and estimator,
// with the growth per depth step (about 4x when the cost follows the
// surface). Then coherent versus shuffled corner queries, and slice
// rendering at depth 9.
//
//   bench_grid            10k and 100k points
//   bench_grid --full     also 1M points
//   bench_grid --quick    10k points, tangent plane only
//   bench_grid --one SHAPE POINTS DEPTH METHOD
//                         one build (sphere|torus, tangent|wls|owls|next):
//                         time, nodes, corners and a hash of every corner
//                         value, to check that a speed-up changes no value

#include "distancefield/distancefield.h"
#include "distancefield/estimators.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"
#include "host/neighbourhood.h"
#include "tests/common/benchsupport.h"
#include "tests/common/shapes.h"

#include <QtGlobal>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Installed first thing in main, so Qt's log messages from the library do not land between the
// table rows.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A steady clock cannot jump when the system time is set. Its epoch is arbitrary, so only
// differences between two calls mean anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident set (kB), reset before each row where the kernel allows it.
long readStatus(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  // The key must include its colon: in a line such as "VmRSS:", tab, "20480 kB", n + 1 skips key
  // and tab, and atol passes the blanks and stops before the unit, giving 20480. A missing key or
  // an unreadable file gives 0.
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  // On Linux, writing 5 here sets VmHWM back to the current resident size.
  f << "5";
  // The stream buffers the write, so without the flush a refusal by the kernel would surface only
  // in the destructor, after the result had been taken.
  f.flush();
  return static_cast<bool>(f);
}

int countNodes(Octree& t) {
  struct Count : OctreeVisitor {
    // The count doubles as the return value: ++n > 0 is true at every node, so visit never returns
    // false.
    int n = 0;
    bool visit(CellDescriptor&) override { return ++n > 0; }
  } c;
  c.visitInterior = 1;
  t.traverse(c);
  return c.n;
}

// These strings serve both as table labels and as the METHOD words runOne accepts, so renaming one
// changes the command line too; the usage text there repeats them by hand.
const char* methodName(DistanceMethod m) {
  switch (m) {
    case TangentPlane: return "tangent";
    case WeightedLeastSquares: return "wls";
    case OptimizedWeightedLeastSquares: return "owls";
    case NextPoint: return "next";
  }
  return "?";
}

// Finds the method by comparing its word with methodName of each candidate. Returns 2 for bad
// arguments, 1 when no field was built and 0 otherwise; main passes this on as the exit code.
int runOne(const char* shape, int n, int depth, const char* method) {
  DistanceFieldParams p;
  p.depth = depth;
  const DistanceMethod all[] = {TangentPlane, WeightedLeastSquares, OptimizedWeightedLeastSquares, NextPoint};
  bool known = false;
  for (DistanceMethod m : all)
    if (std::strcmp(methodName(m), method) == 0) {
      p.method = m;
      known = true;
    }
  const bool sphere = std::strcmp(shape, "sphere") == 0;
  // Past this check a shape that is not the sphere must be the torus. The lower limit on n also
  // rejects text that is no number, which atoi turns into 0.
  if (!known || (!sphere && std::strcmp(shape, "torus") != 0) || n < 2) {
    std::fprintf(stderr, "usage: bench_grid --one sphere|torus POINTS DEPTH tangent|wls|owls|next\n");
    return 2;
  }
  const shapes::Cloud cloud = sphere ? shapes::sphere(n, 1.0f) : shapes::torus(n, 1.0f, 0.35f);
  // The cloud is made before the clock starts, and nodes and hash are computed after it stops, so
  // the time is that of createDistanceField alone.
  const double t0 = now();
  std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, p));
  const double built = now() - t0;
  if (!t) return 1;
  std::printf("%s %d depth %d %s: %.3f s, %d nodes, %zu corner floats, hash %016llx\n", shape, n, depth, method,
              built, countNodes(*t), t->cornerCount(), static_cast<unsigned long long>(benchsupport::cornerHash(*t)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false, quick = false;
  qInstallMessageHandler(quiet);
  if (argc == 6 && std::strcmp(argv[1], "--one") == 0) return runOne(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  for (int i = 1; i < argc; ++i) {
    full = full || std::strcmp(argv[i], "--full") == 0;
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
  }

  std::vector<int> sizes = {10000, 100000};
  if (full) sizes.push_back(1000000);
  // Assigned after the --full step, so --quick wins when both are given.
  if (quick) sizes = {10000};
  std::vector<DistanceMethod> methods = {TangentPlane, WeightedLeastSquares, OptimizedWeightedLeastSquares, NextPoint};
  if (quick) methods = {TangentPlane};

  // This first reset only probes whether the kernel allows it, to choose the right wording for the
  // memory column.
  const bool peakResets = resetPeak();
  std::printf("k 15, band 5 cells, box factor 1; peak memory %s\n\n",
              peakResets ? "per row (VmHWM after reset, minus RSS before)" : "VmHWM growth (no reset)");
  std::printf("%-6s %8s %5s %-8s %9s %10s %10s %9s %10s %9s\n", "shape", "points", "depth", "method", "time s",
              "nodes", "band", "x/depth", "us/corner", "peak MB");

  for (const char* shape : {"sphere", "torus"}) {
    for (int n : sizes) {
      const shapes::Cloud cloud =
          std::strcmp(shape, "sphere") == 0 ? shapes::sphere(n, 1.0f) : shapes::torus(n, 1.0f, 0.35f);
      for (DistanceMethod m : methods) {
        // Starts afresh for each method, so the first depth shows "-". The depths must rise by one
        // for the ratio to be a growth per step.
        double previous = 0.0;
        for (int depth : {6, 7, 8}) {
          DistanceFieldParams p;
          p.depth = depth;
          p.method = m;
          // Hand freed blocks back first, or the last row's octree hides this one's.
          malloc_trim(0);
          resetPeak();
          // Taken after the trim and the reset and before the build, so that the later difference
          // covers only what this row adds.
          const long before = readStatus("VmRSS:");
          const double t0 = now();
          std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, p));
          const double built = now() - t0;
          NarrowBand band(t.get());
          band.buildNarrowBand();
          // A high-water mark, so it includes temporary blocks the build has already freed, and
          // the narrow band as well, although the band is not in the time.
          const long peak = readStatus("VmHWM:");
          // cornerCount counts floats, and two are reckoned per corner: 2,000,000 floats built in
          // 1 s give 1.00 us/corner.
          const size_t corners = t->cornerCount() / 2;
          // The growth is cut to four characters, not rounded: 3.987654 prints as 3.98x. The
          // temporary string lives until printf returns, so its c_str() stays valid. Memory goes
          // from kB to MB: 20480 gives 20.0.
          std::printf("%-6s %8d %5d %-8s %9.3f %10d %10zu %9s %10.2f %9.1f\n", shape, static_cast<int>(cloud.size()),
                      depth, methodName(m), built, countNodes(*t), band.bandNodes.size(),
                      previous > 0.0 ? (std::to_string(built / previous).substr(0, 4) + "x").c_str() : "-",
                      1e6 * built / static_cast<double>(corners), (peak - before) / 1024.0);
          std::fflush(stdout);
          previous = built;
        }
      }
    }
  }

  // Corner queries in construction (depth-first) order against the same
  // queries shuffled: the tree walk keeps neighbouring corners together.
  {
    const shapes::Cloud cloud = shapes::sphere(100000, 1.0f);
    DistanceFieldParams p;
    p.depth = 7;
    std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, p));
    std::vector<Vector3D> corners;
    struct Collect : OctreeVisitor {
      // A local class cannot use main's local variables, hence this pointer; it must be set before
      // the traversal starts.
      std::vector<Vector3D>* out;
      bool visit(CellDescriptor& d) override {
        // One point per finest leaf, moved down by halfSize on each axis: position (0.5, 0.5, 0.5)
        // with halfSize 0.25 gives (0.25, 0.25, 0.25).
        if (d.node->state == FinestLeaf) out->push_back(d.position + Vector3D(-d.halfSize, -d.halfSize, -d.halfSize));
        return true;
      }
    } collect;
    collect.out = &corners;
    t->traverse(collect);
    std::vector<Vector3D> shuffled = corners;
    shapes::Random rnd(11);
    // Fisher-Yates from the back: element i - 1 swaps with an index below i, so i = 10 and a draw
    // of 0.37 pick index 3. The multiset of queries stays the same, only the order changes.
    for (size_t i = shuffled.size(); i > 1; --i)
      std::swap(shuffled[i - 1], shuffled[static_cast<size_t>(rnd.uniform() * static_cast<double>(i))]);
    std::printf("\ncorner queries, sphere 100k, depth 7, %zu finest-cell corners\n", corners.size());
    for (DistanceMethod m : methods) {
      double times[2];
      for (int order = 0; order < 2; ++order) {
        // Both objects are rebuilt for each order, so nothing they may keep from the coherent pass
        // helps the shuffled one. Their construction lies outside the timed part.
        NeighbourHood hood(cloud.positions.data(), static_cast<int>(cloud.size()), 10);
        DistanceEstimator estimator(cloud.positions.data(), cloud.normals.data(), static_cast<int>(cloud.size()), hood);
        const std::vector<Vector3D>& queries = order == 0 ? corners : shuffled;
        float sink = 0.0f;
        const double t0 = now();
        for (const Vector3D& q : queries) sink += estimator.estimate(m, q, 15, t->halfSize / 128);
        times[order] = now() - t0;
        // Using the sum in a test keeps the optimiser from dropping the estimates as unused; the
        // print itself is not expected to happen.
        if (sink == 12345.678f) std::printf("%f", sink);
      }
      std::printf("  %-8s coherent %7.3f s  shuffled %7.3f s  ratio %.2fx\n", methodName(m), times[0], times[1],
                  times[1] / times[0]);
    }
  }

  // Slice rendering at the finest resolution of the dialog.
  {
    const shapes::Cloud cloud = shapes::sphere(quick ? 10000 : 100000, 1.0f);
    DistanceFieldParams p;
    p.depth = 9;
    p.method = NextPoint;
    const double t0 = now();
    std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, p));
    const double built = now() - t0;
    const int rounds = 10;
    const double t1 = now();
    // The first argument cycles through 0, 1, 2 while the next runs from 200 to 209, so no two
    // renderings are the same request.
    for (int s = 0; s < rounds; ++s) renderSlice(*t, s % 3, 200 + s, 9, true);
    // The build time is reported apart from the rendering: 0.25 s for the ten rounds would print
    // as 25.0 ms.
    std::printf("\nslice 512 x 512 at depth 9 (sphere %zu, next point, built in %.2f s): %.1f ms per rendering\n",
                cloud.size(), built, 1e3 * (now() - t1) / rounds);
  }
  return 0;
}
