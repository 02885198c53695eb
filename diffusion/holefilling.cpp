#include "diffusion/holefilling.h"

#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"
#include "diffusion/vertexblock.h"
#include "host/neighbourhood.h"
#include "host/parallel.h"

#include <memory>
#include <vector>

namespace {

// The blend weight with the rim positions of index (band's, or a share of it).
double blendWeightFrom(const NarrowBand& band, NeighbourHood* index, const OctreeNode* cell);

void fill(NarrowBand& band, int iterations, bool blending, float blendingConstant, const int32_t weights[27]) {
  if (iterations <= 0) return;
  Octree& octree = *band.octree;

  // The weight depends on the cell alone and nothing it depends on changes
  // here, so it is asked once per cell for the whole run, and only where it
  // is used: cells of the band proper.
  const int threads = band.expansionNodes.size() < MinThreadedCells ? 1 : resolveThreads(0);
  std::vector<double> blendWeights;
  if (blending && threads == 1) {
    blendWeights.reserve(band.expansionNodes.size());
    for (OctreeNode* cell : band.expansionNodes) blendWeights.push_back(cell->inBand ? blendWeight(band, cell) : 0.0);
  } else if (blending) {
    blendWeights.resize(band.expansionNodes.size());
    const auto first = band.expansionNodes.begin();
    // One query object per thread over the shared rim index, made here so
    // that the threads allocate nothing.
    std::vector<std::unique_ptr<NeighbourHood>> indexes;
    for (int w = 0; w < threads && band.boundaryIndex; ++w) indexes.push_back(band.boundaryIndex->share());
    parallelFor(blendWeights.size(), threads, 1024, [&](size_t b, size_t e, int worker) {
      NeighbourHood* index = indexes.empty() ? nullptr : indexes[size_t(worker)].get();
      for (size_t i = b; i < e; ++i) {
        const OctreeNode* cell = first[std::ptrdiff_t(i)];
        blendWeights[i] = cell->inBand ? blendWeightFrom(band, index, cell) : 0.0;
      }
    });
  }

  // The tree does not change here, so each cell's block neighbours are found
  // once for all iterations.
  std::vector<BlockCells> blocks;
  if (iterations > 1 && threads == 1) {
    blocks.reserve(band.expansionNodes.size());
    for (OctreeNode* cell : band.expansionNodes) blocks.push_back(findBlockCells(octree, cell));
  } else if (iterations > 1) {
    blocks.resize(band.expansionNodes.size());
    const auto first = band.expansionNodes.begin();
    parallelFor(blocks.size(), threads, 1024, [&](size_t b, size_t e, int) {
      for (size_t i = b; i < e; ++i) blocks[i] = findBlockCells(octree, first[std::ptrdiff_t(i)]);
    });
  }

  for (int it = 0; it < iterations; ++it) {
    filterPass(octree, band.expansionNodes, blocks.empty() ? nullptr : blocks.data(), weights, threads);
    size_t index = 0;
    for (OctreeNode* cell : band.expansionNodes) {
      const double fraction = blending ? blendingConstant * blendWeights[index++] : 0.0;
      for (int j = 0; j < 8; ++j) {
        if (!cell->nextCornerValue(j) || !cell->cornerValue(j)) continue;
        const float e = *cell->nextCornerValue(j);
        if (isUndefined(e)) continue;
        float& v = *cell->cornerValue(j);
        if (blending && cell->inBand && !isUndefined(v))
          v = static_cast<float>(fraction * e + (1.0 - fraction) * v);
        else
          v = e;
      }
      // Set even when a corner is still undefined, so extraction closes the hole.
      cell->complete = 1;
    }
  }
}

}  // namespace

bool checkHoleFillingParams(const HoleFillingParams& p, QString* error) {
  return paramcheck::inRange(p.iterations, 1, 50, "hole filling iterations", error) &&
         (!p.blending || paramcheck::isFraction(p.blendingConstant, "blending constant", error)) &&
         checkFilterWeights(p.filterWeights, error);
}

bool fillHoles(NarrowBand& band, const HoleFillingParams& params, QString* error) {
  if (!band.octree) return paramcheck::fail(error, "the band has no grid");
  if (!checkHoleFillingParams(params, error)) return false;
  fill(band, params.iterations, params.blending, params.blendingConstant, params.filterWeights.data());
  return true;
}

double blendWeight(NarrowBand& band, const OctreeNode* cell) { return blendWeightFrom(band, band.boundaryIndex, cell); }

namespace {

double blendWeightFrom(const NarrowBand& band, NeighbourHood* index, const OctreeNode* cell) {
  // Without any rim position there is nothing to be near: no blending.
  if (!index || band.boundaryCount <= 0) return 0.0;
  const Octree& octree = *band.octree;
  Vector3D p;
  const_cast<OctreeNode*>(cell)->getNormalisedPosition(p, octree);
  index->setNofNeighbours(1);
  index->setSourcePoint(p);
  if (index->getNofFoundNeighbours() < 1) return 0.0;
  const Vector3D n = index->getNeighbourPosition(0);
  const float r = 2.0f * octree.halfSize;
  const double d = (p * r - n * r).getLength();
  const double w = double(band.expansionWidth) * octree.cellSize[octree.depth];
  if (!(d < w)) return 0.0;
  const double s = d / w;
  const double f = 0.1 * s * s - 1.0;
  return f * f;
}

}  // namespace

void NarrowBand::fillHoles(int iterations, bool blending, float blendingConstant) {
  fill(*this, iterations, blending, blendingConstant, octree->filterWeights);
}

double NarrowBand::blendWeight(OctreeNode* cell) { return ::blendWeight(*this, cell); }
