#include "diffusion/smoothing.h"

#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"

namespace {

void smooth(NarrowBand& band, int iterations, float influence, const int32_t weights[27], int threads) {
  if (iterations <= 0) return;
  Octree& octree = *band.octree;
  for (int it = 0; it < iterations; ++it) {
    // Filter everything first so that each iteration reads only the values
    // from before it.
    filterPass(octree, band.bandNodes, nullptr, weights, threads);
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
