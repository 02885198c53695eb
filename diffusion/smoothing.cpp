#include "diffusion/smoothing.h"

#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"
#include "host/parallel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Moves the vertices of the band towards their filtered values on threads:
// a vertex's m steps are the same whichever cells take them, so each vertex
// takes all of its own at once.
class ParallelBlend {
public:
  ParallelBlend(Octree& octree, const NodeSet& cells, int threads) : octree(octree), cells(cells), threads(threads) {
    steps.assign(octree.cornerCount() / 2, 0);
    for (const OctreeNode* cell : cells)
      for (int j = 0; j < 8; ++j)
        if (cell->hasCorner(j)) ++steps[cell->corner(j)];
  }

  void blend(float influence) {
    parallelFor(steps.size(), threads, 16384, [&](size_t b, size_t e, int) {
      for (size_t u = b; u < e; ++u) {
        if (!steps[u]) continue;
        float* v = octree.cornerValue(uint32_t(u));
        const float c = v[1];
        if (isUndefined(c)) continue;
        for (int s = 0; s < steps[u]; ++s) v[0] = isUndefined(v[0]) ? c : (1.0f - influence) * v[0] + influence * c;
      }
    });
    const auto first = cells.begin();
    parallelFor(cells.size(), threads, 4096, [&](size_t b, size_t e, int) {
      for (size_t i = b; i < e; ++i) {
        OctreeNode* cell = first[std::ptrdiff_t(i)];
        int counted = 0;
        for (int j = 0; j < 8; ++j)
          if (cell->hasCorner(j) && !isUndefined(*cell->nextCornerValue(j))) ++counted;
        cell->complete = counted == 8 ? 1 : 0;
      }
    });
  }

private:
  Octree& octree;
  const NodeSet& cells;
  int threads;
  std::vector<uint8_t> steps;  // per vertex: the band cells that have it, at most 8
};

void smooth(NarrowBand& band, int iterations, float influence, const int32_t weights[27], int threads) {
  if (iterations <= 0) return;
  Octree& octree = *band.octree;
  threads = band.bandNodes.size() < MinThreadedCells ? 1 : resolveThreads(threads);
  std::unique_ptr<ParallelBlend> parallel;
  if (threads > 1) parallel = std::make_unique<ParallelBlend>(octree, band.bandNodes, threads);
  for (int it = 0; it < iterations; ++it) {
    // Filter everything first so that each iteration reads only the values
    // from before it.
    filterPass(octree, band.bandNodes, nullptr, weights, threads);
    if (parallel) {
      parallel->blend(influence);
      continue;
    }
    // Shared vertices are blended once per cell that has them, on purpose:
    // a vertex of m band cells moves m steps towards its filtered value.
    for (OctreeNode* cell : band.bandNodes) {
      int counted = 0;
      for (int j = 0; j < 8; ++j) {
        if (!cell->nextCornerValue(j) || !cell->cornerValue(j)) continue;
        const float c = *cell->nextCornerValue(j);
        if (isUndefined(c)) continue;
        float& v = *cell->cornerValue(j);
        v = isUndefined(v) ? c : (1.0f - influence) * v + influence * c;
        ++counted;
      }
      cell->complete = counted == 8 ? 1 : 0;
    }
  }
}

}  // namespace

bool checkSmoothingParams(const SmoothingParams& p, QString* error) {
  return paramcheck::inRange(p.iterations, 1, 50, "smoothing iterations", error) &&
         paramcheck::isFraction(p.influence, "smoothing influence", error) &&
         paramcheck::inRange(p.threads, 0, 1024, "smoothing threads", error) && checkFilterWeights(p.filterWeights, error);
}

bool smoothBand(NarrowBand& band, const SmoothingParams& params, QString* error) {
  if (!band.octree) return paramcheck::fail(error, "the band has no grid");
  if (!checkSmoothingParams(params, error)) return false;
  smooth(band, params.iterations, params.influence, params.filterWeights.data(), params.threads);
  return true;
}

void NarrowBand::smooth(int iterations, float influence) { ::smooth(*this, iterations, influence, octree->filterWeights, 0); }
