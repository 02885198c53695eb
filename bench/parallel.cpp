// Scaling of the threaded stages on one scan: the distance field (subdivision
// walk plus the corner estimates on threads), the rim test, mesh extraction,
// two smoothing iterations and three hole-filling iterations (over the
// expansion of the rims, none on a scan without holes), at several thread
// counts, rounds interleaved, median of the rounds. Every thread count must
// give the same corner bits, rim, mesh and filtered values; the bench says so. Then
// the memory estimate against the build, and where the bytes of a finest
// cell go.
//
//   bench_parallel SCAN.pwn DEPTH [--method tangent|wls|owls|next] [--rounds R] [THREADS...]
//
// Pin it (taskset) to at least as many cores as the largest thread count.

#include "io/pwnfile.h"
#include "distancefield/distancefield.h"
#include "distancefield/memoryestimate.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "diffusion/holefilling.h"
#include "diffusion/smoothing.h"
#include "host/parallel.h"
#include "reconstruction/meshextraction.h"
#include "tests/common/benchsupport.h"

#include <QFile>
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

// Drops Qt's messages so that they do not mix with the tables.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Seconds on a steady clock whose zero is arbitrary, so only differences between two calls mean
// anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident memory of this process in kB, read from Linux's /proc. The six characters skipped are
// the label "VmRSS:", and atol passes over the blanks after it. Gives 0 if the line is not found.
long rssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct Counts {
  long long nodes = 0, interior = 0;
};
// Walks the whole tree with a local visitor. visitInterior has to be set before the walk, since
// cells with children are to be counted as well as leaves.
Counts countNodes(Octree& t) {
  struct Count : OctreeVisitor {
    Counts c;
    bool visit(CellDescriptor& d) override {
      ++c.nodes;
      if (d.node->children) ++c.interior;
      return true;
    }
  } count;
  count.visitInterior = 1;
  t.traverse(count);
  return count.c;
}

// Mixes in one byte at a time by xor and multiply, vertices first and then triangles. The result
// depends on order as well as on values, so the same triangles listed in another order count as a
// different mesh. That is intended: the threads must not change the output order either.
uint64_t meshHash(const TriangleMesh& m) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<const unsigned char*>(p)[i];
      h *= 1099511628211ull;
    }
  };
  add(m.vertices.data(), m.vertices.size() * sizeof(Vector3D));
  add(m.triangles.data(), m.triangles.size() * sizeof(m.triangles[0]));
  return h;
}

// Sorts its own copy and gives the upper middle value for an even count, or 0 for an empty list.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quiet);
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_parallel SCAN.pwn DEPTH [--method M] [--rounds R] [THREADS...]\n");
    return 2;
  }
  DistanceFieldParams params;
  params.depth = std::atoi(argv[2]);
  int rounds = 3;
  std::vector<int> threadCounts;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--method") == 0 && i + 1 < argc) {
      const char* m = argv[++i];
      // A method name that is not listed here selects the tangent plane.
      params.method = std::strcmp(m, "wls") == 0    ? WeightedLeastSquares
                      : std::strcmp(m, "owls") == 0 ? OptimizedWeightedLeastSquares
                      : std::strcmp(m, "next") == 0 ? NextPoint
                                                     : TangentPlane;
    } else {
      // Everything that is not a complete option is read as a thread count. Text without a leading
      // number parses as 0 and is raised to 1.
      threadCounts.push_back(std::max(1, std::atoi(argv[i])));
    }
  }
  // The first count is the base of the speed-up columns and supplies the reference results.
  if (threadCounts.empty()) threadCounts = {1, 2, 4, 8};

  QFile f(argv[1]);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  double t0 = now();
  PwnPoints cloud = readPwn(f);
  std::printf("%s: %zu points, read in %.2f s; depth %d, method %d, %d cores available, median of %d\n", argv[1],
              cloud.positions.size(), now() - t0, params.depth, params.method, resolveThreads(0), rounds);

  t0 = now();
  // Uses the same depth, band width and box factor as the builds below; otherwise the comparison
  // at the end would set two different grids against each other.
  const GridEstimate estimate = estimateGrid(cloud.positions, params.depth, params.narrowBandWidth, params.boxFactor);
  const double estimateTime = now() - t0;

  std::vector<std::vector<double>> fieldTimes(threadCounts.size()), rimTimes(threadCounts.size()),
      meshTimes(threadCounts.size()), smoothTimes(threadCounts.size()), fillTimes(threadCounts.size());
  // Filled by the first thread count in the first round. Every later run is compared with these,
  // including repeats at that same count, so results that vary from run to run are noticed too.
  uint64_t referenceHash = 0, referenceMesh = 0, referenceSmoothed = 0, referenceFilled = 0;
  size_t triangles = 0, expansionCells = 0;
  int referenceRim = -1;
  bool same = true;
  size_t bandCells = 0, cornerFloats = 0, nodeBytes = 0, cornerBytes = 0, setBytes = 0;
  Counts counts;
  long fieldKb = 0, bandKb = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t ti = 0; ti < threadCounts.size(); ++ti) {
      const int threads = threadCounts[ti];
      params.threads = threads;
      // The field, the mesh and the smoothing get the count through their parameters. The rim test
      // and the hole filling are given none here, so the default has to be set as well.
      setDefaultThreads(threads);
      // Returns free heap pages to the system. Otherwise the new octree could be built in pages
      // left resident by the previous run, and the measured growth would come out too small.
      malloc_trim(0);
      const long before = rssKb();
      t0 = now();
      std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, params));
      fieldTimes[ti].push_back(now() - t0);
      if (!t) return 1;
      // Gives back what the build used only for a while, so the growth reflects what the field
      // keeps.
      malloc_trim(0);
      const long afterField = rssKb();
      // The band works on the octree through a plain pointer. It is declared after the octree and
      // is therefore destroyed before it.
      NarrowBand band(t.get());
      band.buildNarrowBand();
      const long afterBand = rssKb();
      t0 = now();
      band.findBoundaryNodes(5, 5);
      rimTimes[ti].push_back(now() - t0);
      // The hash of the unfiltered field. It must be taken before the smoothing, which changes the
      // corner values in place.
      const uint64_t h = benchsupport::cornerHash(*t);
      MeshExtractionParams extraction;
      extraction.threads = threads;
      TriangleMesh mesh;
      t0 = now();
      // Extracted before the filters run, so the mesh compared is that of the unfiltered field.
      extractMesh(*t, extraction, mesh, nullptr);
      meshTimes[ti].push_back(now() - t0);
      const uint64_t hm = meshHash(mesh);
      SmoothingParams smoothing;
      smoothing.iterations = 2;
      smoothing.influence = 0.5f;
      smoothing.threads = threads;
      t0 = now();
      smoothBand(band, smoothing);
      smoothTimes[ti].push_back(now() - t0);
      const uint64_t hs = benchsupport::cornerHash(*t);
      // Kept outside the timed part, so the fill column holds the hole filling alone.
      band.expand(10);
      HoleFillingParams filling;
      filling.iterations = 3;
      t0 = now();
      fillHoles(band, filling);
      fillTimes[ti].push_back(now() - t0);
      const uint64_t hf = benchsupport::cornerHash(*t);
      // The sizes and the memory growth for the report also come from this first run, when no
      // earlier octree has left traces in the heap.
      if (r == 0 && ti == 0) {
        referenceMesh = hm;
        referenceSmoothed = hs;
        referenceFilled = hf;
        triangles = mesh.triangleCount();
        expansionCells = band.expansionNodes.size();
        referenceHash = h;
        referenceRim = band.boundaryCount;
        bandCells = band.bandNodes.size();
        cornerFloats = t->cornerCount();
        counts = countNodes(*t);
        nodeBytes = t->nodeBytes();
        cornerBytes = t->cornerBytes();
        // Read after expand(), so the expansion cells are included. bandKb covers only the
        // building of the band, so the two figures need not agree.
        setBytes = band.bandNodes.bytes() + band.boundaryNodes.bytes() + band.expansionNodes.bytes();
        fieldKb = afterField - before;
        bandKb = afterBand - afterField;
      } else if (h != referenceHash || band.boundaryCount != referenceRim || hm != referenceMesh ||
                 hs != referenceSmoothed || hf != referenceFilled) {
        // The run goes on after a difference, so the remaining counts are still timed and
        // reported. The exit status carries the failure.
        same = false;
        std::printf("DIFFERENT at %d threads: mesh %s, smoothed %s, filled %s\n", threads,
                    hm == referenceMesh ? "same" : "differs", hs == referenceSmoothed ? "same" : "differs",
                    hf == referenceFilled ? "same" : "differs");
        std::printf("DIFFERENT at %d threads: hash %016llx rim %d (reference %016llx rim %d)\n", threads,
                    static_cast<unsigned long long>(h), band.boundaryCount,
                    static_cast<unsigned long long>(referenceHash), referenceRim);
      }
    }
  }
  setDefaultThreads(0);

  // These two arrays are read side by side and must keep the same order and length.
  const std::vector<std::vector<double>>* stages[] = {&fieldTimes, &rimTimes, &meshTimes, &smoothTimes, &fillTimes};
  const char* names[] = {"field s", "rim test s", "mesh s", "smooth x2 s", "fill x3 s"};
  std::printf("\n%8s", "threads");
  for (const char* n : names) std::printf(" %12s %8s", n, "speedup");
  std::printf("\n");
  for (size_t ti = 0; ti < threadCounts.size(); ++ti) {
    std::printf("%8d", threadCounts[ti]);
    for (const auto* times : stages) {
      // The speed-up is relative to the first count given, which need not be 1. With counts 2 and
      // 4 and medians of 3.0 s and 1.5 s, the second row shows 2.00x.
      const double one = median((*times)[0]), here = median((*times)[ti]);
      std::printf(" %12.3f %7.2fx", here, here > 0.0 ? one / here : 0.0);
    }
    std::printf("\n");
  }
  std::printf("corner hash %016llx, rim cells %d, %zu triangles, %zu expansion cells: %s at every thread count\n",
              static_cast<unsigned long long>(referenceHash), referenceRim, triangles, expansionCells,
              same ? "the same" : "NOT the same");

  const double finest = static_cast<double>(bandCells);
  std::printf("\nestimate (%.3f s) against the build:\n", estimateTime);
  // The error is relative to the real build, and a positive value means the estimate was too high:
  // 110 estimated cells against 100 built give +10.0%.
  std::printf("  finest cells %12.0f %12zu  error %+6.1f%%\n", estimate.finestCells, bandCells,
              100.0 * (estimate.finestCells / finest - 1.0));
  std::printf("  nodes        %12.0f %12lld  error %+6.1f%%\n", estimate.nodes, counts.nodes,
              100.0 * (estimate.nodes / static_cast<double>(counts.nodes) - 1.0));
  // The estimate is in bytes and the measured growth in kB, so different divisors bring both to
  // the same unit.
  std::printf("  field + band MB (estimate includes the point indexes) %10.1f %10.1f\n", estimate.bytes / 1048576.0,
              (fieldKb + bandKb) / 1024.0);

  // Where a finest cell's bytes go: what the octree's arenas and the band's
  // sets hold, whole chunks and capacities counted.
  std::printf("\nbytes per finest cell (%zu finest cells, %lld nodes, %zu corner floats, sizeof(OctreeNode) %zu,"
              " sizeof(NodeBlock) %zu):\n", bandCells, counts.nodes, cornerFloats, sizeof(OctreeNode), sizeof(NodeBlock));
  // Everything is divided by the number of finest cells, so the cost of the coarser nodes is
  // spread over them too.
  std::printf("  node blocks %.1f, corner arena %.1f, node sets %.1f: %.1f in all\n", double(nodeBytes) / finest,
              double(cornerBytes) / finest, double(setBytes) / finest, double(nodeBytes + cornerBytes + setBytes) / finest);
  // Resident growth also includes the allocator's overhead and whole pages, so it can differ from
  // the sum of the arenas and sets above.
  std::printf("  measured resident growth: field %.1f, band %.1f per finest cell\n", fieldKb * 1024.0 / finest,
              bandKb * 1024.0 / finest);
  // A difference between runs makes the bench fail, so a script can rely on the exit status
  // without reading the tables.
  return same ? 0 : 1;
}
