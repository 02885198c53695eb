// Volumetric diffusion on the grid of a 100k-point sphere with its cap cut
// off: smoothing and hole-filling iterations per second at depths 7 and 8,
// with the band, rim and expansion cell counts and the time per cell. Then
// the vertex block gathered with the in-block shortcut against a point
// location for every missing vertex and direction, and what one pass of
// blend-weight queries costs next to a hole-filling iteration.
//
//   bench_diffusion                depths 7 and 8
//   bench_diffusion --quick        depths 5 and 6
//   bench_diffusion --capability   whether the dialog's defaults close holes
//                                  of several widths at depths 6 and 7, on
//                                  spheres of radius 0.5 and 100

#include "diffusion/filterweights.h"
#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "tests/common/benchsupport.h"
#include "tests/common/fieldprobe.h"
#include "tests/common/shapes.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using benchsupport::best;
using benchsupport::now;

void run(const shapes::Cloud& cloud, int depth) {
  DistanceFieldParams params;
  params.depth = depth;
  double t0 = now();
  std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, params));
  if (!t) {
    std::printf("depth %d: no grid\n", depth);
    return;
  }
  NarrowBand band(t.get());
  band.buildNarrowBand();
  const double build = now() - t0;
  for (int n = 0; n < 27; ++n) t->filterWeights[n] = FilterPresets[0].weights[n];

  const int reps = depth >= 8 ? 2 : 4;
  const double smooth = best(reps, [&] { band.smooth(1, 1.0f); });
  const size_t bandCells = band.bandNodes.size();

  t0 = now();
  band.findBoundaryNodes(5, 5);
  const double find = now() - t0;
  t0 = now();
  band.expand(10);
  const double expand = now() - t0;
  const size_t expansionCells = band.expansionNodes.size();

  // Several iterations per run, as the dialog does (10 by default): the block
  // neighbours are found once per run.
  const int perRun = 5;
  const double fillPlain = best(reps, [&] { band.fillHoles(perRun, false, 0.03f); }) / perRun;
  const double fillBlend = best(reps, [&] { band.fillHoles(perRun, true, 0.03f); }) / perRun;
  const double fillSingle = best(reps, [&] { band.fillHoles(1, true, 0.03f); });

  // One pass of the weight queries that a per-pass lookup would repeat.
  int bandInExpansion = 0;
  double sink = 0;
  const double weightPass = best(reps, [&] {
    bandInExpansion = 0;
    for (OctreeNode* n : band.expansionNodes)
      if (n->inBand) {
        sink += band.blendWeight(n);
        ++bandInExpansion;
      }
  });

  // Gathering over the whole band, with and without the shortcut.
  CellDescriptor* probe = t->descriptorPool->pop();
  const double gatherFast =
      best(reps, [&] { for (OctreeNode* n : band.bandNodes) sink += band.gatherVertexBlock(n, *probe).v[21]; });
  const double gatherPlain =
      best(reps, [&] { for (OctreeNode* n : band.bandNodes) sink += fieldprobe::plainVertexBlock(*t, n, *probe).v[21]; });
  t->descriptorPool->push(probe);

  std::printf("depth %d: grid %.2f s; band %zu cells, rim %d cells, expansion %zu cells (%zu band cells after)\n", depth,
              build, bandCells, band.boundaryCount, expansionCells, band.bandNodes.size());
  std::printf("  smoothing   %8.2f iterations/s  %7.1f ms/iteration  %6.0f ns/band cell\n", 1.0 / smooth, 1e3 * smooth,
              1e9 * smooth / double(bandCells));
  std::printf("  fill holes  %8.2f iterations/s  %7.1f ms/iteration  %6.0f ns/expansion cell (no blending, 5 per run)\n",
              1.0 / fillPlain, 1e3 * fillPlain, 1e9 * fillPlain / double(expansionCells));
  std::printf("  fill holes  %8.2f iterations/s  %7.1f ms/iteration  %6.0f ns/expansion cell (blending, 5 per run)\n",
              1.0 / fillBlend, 1e3 * fillBlend, 1e9 * fillBlend / double(expansionCells));
  std::printf("  fill holes  %8.2f iterations/s  %7.1f ms/iteration  %6.0f ns/expansion cell (blending, 1 per run)\n",
              1.0 / fillSingle, 1e3 * fillSingle, 1e9 * fillSingle / double(expansionCells));
  std::printf("  find rims %.1f ms, expand %.1f ms; one pass of %d blend weights %.1f ms (asked once per run)\n",
              1e3 * find, 1e3 * expand, bandInExpansion, 1e3 * weightPass);
  std::printf("  vertex blocks over the band: %.1f ms with shortcut, %.1f ms locating every direction, ratio %.2f\n",
              1e3 * gatherFast, 1e3 * gatherPlain, gatherPlain / gatherFast);
  if (sink == 12345.678) std::printf(" \n");
}

using fieldprobe::fieldAt;
using fieldprobe::finestLeafAt;

// A sphere whose cap leaves a hole `holeCells` finest cells across, through
// detection, expansion and filling with the dialog's defaults; then rays
// over the cap: is there a complete, defined cell 2 cells inside and outside
// the sphere, with the right signs, and where is the zero level.
void capability(int depth, float radius, float holeCells, int points) {
  DistanceFieldParams params;  // band 5, tangent planes, k 15
  params.depth = depth;
  const float cell = 2.0f * rootHalfSize(2.0f * radius, 1.0f, depth, params.narrowBandWidth) / float(1 << depth);
  const float rim = 0.5f * holeCells * cell;
  const float h = std::sqrt(std::max(0.0f, 1.0f - (rim / radius) * (rim / radius)));
  const shapes::Cloud cloud = shapes::sphereWithHole(points, radius, h);
  std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, params));
  if (!t) return;
  NarrowBand band(t.get());
  band.buildNarrowBand();
  for (int n = 0; n < 27; ++n) t->filterWeights[n] = FilterPresets[0].weights[n];

  // Width of the band's gap over the pole, measured along the sphere.
  float gapAngle = 0.0f;
  for (float a = 0.0f; a < 1.5f; a += 0.001f)
    if (finestLeafAt(*t, Vector3D(std::sin(a), 0.0f, std::cos(a)) * radius)) {
      gapAngle = a;
      break;
    }
  band.findBoundaryNodes(5, 5);
  band.expand(10);
  band.fillHoles(10, true, 0.03f);
  int undefinedCorners = 0, incomplete = 0;
  for (OctreeNode* n : band.expansionNodes) {
    incomplete += !n->complete;
    for (float* v : n->cornerValues()) undefinedCorners += isUndefined(*v);
  }
  const float capAngle = std::acos(h);
  int rays = 0, missing = 0, unusable = 0, wrongSign = 0;
  double worst = 0.0;
  for (float fraction : {0.0f, 0.3f, 0.6f, 0.9f})
    for (float azimuth : {0.0f, 1.3f, 2.6f, 3.9f, 5.2f}) {
      if (fraction == 0.0f && azimuth != 0.0f) continue;
      const float polar = fraction * capAngle;
      const Vector3D dir(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
      ++rays;
      float in = 0.0f, out = 0.0f;
      const int ri = fieldAt(*t, dir * (radius - 2.0f * cell), in), ro = fieldAt(*t, dir * (radius + 2.0f * cell), out);
      if (ri == fieldprobe::NoFinestCell || ro == fieldprobe::NoFinestCell) {
        ++missing;
        continue;
      }
      if (ri || ro) {
        ++unusable;
        continue;
      }
      if (!(in < 0.0f && out > 0.0f)) {
        ++wrongSign;
        continue;
      }
      float previous = in, crossing = -1.0f;
      for (float r = radius - 2.0f * cell; r <= radius + 2.0f * cell; r += 0.05f * cell) {
        float v;
        if (fieldAt(*t, dir * r, v)) break;
        if (previous < 0.0f && v >= 0.0f && crossing < 0.0f) crossing = r;
        previous = v;
      }
      if (crossing >= 0.0f) worst = std::max(worst, double(std::fabs(crossing - radius) / cell));
    }
  std::printf("depth %d  radius %5g  hole %4.0f cells  gap %4.1f cells  rim %4d  expansion %6zu  undefined %d  "
              "incomplete %d  rays %2d: no cell %d, unusable %d, wrong sign %d; zero level within %.2f cells\n",
              depth, radius, holeCells, 2.0f * radius * std::sin(gapAngle) / cell, band.boundaryCount,
              band.expansionNodes.size(), undefinedCorners, incomplete, rays, missing, unusable, wrongSign, worst);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(benchsupport::quiet);
  if (argc > 1 && std::strcmp(argv[1], "--capability") == 0) {
    for (int depth : {6, 7})
      for (float radius : {0.5f, 100.0f})
        for (float hole : {12.0f, 20.0f, 24.0f, 30.0f, 40.0f})
          capability(depth, radius, hole, depth == 6 ? 40000 : 100000);
    return 0;
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // The root cube scales with the cloud, so the radius only sets the units.
  const shapes::Cloud cloud = shapes::sphereWithHole(100000, 50.0f, 0.7f);
  std::printf("sphere of radius 50 without the cap z > 0.7 r: %zu points; box filter, expansion 10\n", cloud.size());
  for (int depth : quick ? std::vector<int>{5, 6} : std::vector<int>{7, 8}) run(cloud, depth);
  return 0;
}
