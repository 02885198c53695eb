#include "pipeline/repair.h"

#include "diffusion/filterweights.h"
#include "distancefield/memoryestimate.h"
#include "distancefield/narrowband.h"
#include "distancefield/statistics.h"
#include "diffusion/holeclosing.h"
#include "preprocessing/spacing.h"
#include "preprocessing/thinning.h"
#include "reconstruction/meshcleanup.h"
#include "reconstruction/meshextraction.h"

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

bool inRange(int v, int lo, int hi, const char* what, QString* error) {
  if (v >= lo && v <= hi) return true;
  if (error) *error = QString("%1 %2 outside %3..%4").arg(what).arg(v).arg(lo).arg(hi);
  return false;
}

bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// Times one stage and reports its start and end; false when cancelled.
class StageClock {
public:
  StageClock(const char* name, RepairReport& report, const ProgressCallback& progress)
      : name(name), report(report), progress(progress) {
    timer.start();
  }
  bool start() { return !progress || progress(name, 0.0); }
  bool finish() {
    report.stages.push_back({name, timer.nsecsElapsed() * 1e-9});
    return !progress || progress(name, 1.0);
  }

private:
  QString name;
  RepairReport& report;
  const ProgressCallback& progress;
  QElapsedTimer timer;
};

// A stage's own shares, strictly inside (0, 1): the clock reports the ends.
std::function<bool(double)> stageShares(const char* name, const ProgressCallback& progress) {
  if (!progress) return {};
  return [name, &progress](double f) { return f <= 0.0 || f >= 1.0 || progress(name, f); };
}

uint64_t packCode(uint32_t x, uint32_t y, uint32_t z) {
  return (uint64_t(x) << 42) | (uint64_t(y) << 21) | uint64_t(z);
}

// Rim cells grouped into holes: two rims belong to one hole when their
// expansions (reach cells on every side) touch.
long long countHoles(const NodeSet& rims, int reach) {
  if (rims.empty()) return 0;
  const int64_t step = int64_t(1) << (*rims.begin())->level;
  const int64_t link = (2 * int64_t(reach) + 1) * step;  // farthest apart two linked rims may be, per axis
  std::vector<std::array<int64_t, 3>> cells;
  for (const OctreeNode* n : rims) cells.push_back({n->x, n->y, n->z});
  std::vector<size_t> parent(cells.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto find = [&parent](size_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  // Buckets one link wide: linked rims lie in the same or a neighbouring bucket.
  std::unordered_map<uint64_t, std::vector<size_t>> buckets;
  auto bucketOf = [link](int64_t x, int64_t y, int64_t z) { return packCode(uint32_t(x / link), uint32_t(y / link), uint32_t(z / link)); };
  for (size_t i = 0; i < cells.size(); ++i) buckets[bucketOf(cells[i][0], cells[i][1], cells[i][2])].push_back(i);
  for (size_t i = 0; i < cells.size(); ++i) {
    const int64_t bx = cells[i][0] / link, by = cells[i][1] / link, bz = cells[i][2] / link;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (bx + dx < 0 || by + dy < 0 || bz + dz < 0) continue;
          const auto it = buckets.find(packCode(uint32_t(bx + dx), uint32_t(by + dy), uint32_t(bz + dz)));
          if (it == buckets.end()) continue;
          for (size_t j : it->second) {
            if (std::llabs(cells[i][0] - cells[j][0]) <= link && std::llabs(cells[i][1] - cells[j][1]) <= link &&
                std::llabs(cells[i][2] - cells[j][2]) <= link)
              parent[find(i)] = find(j);
          }
        }
  }
  long long holes = 0;
  for (size_t i = 0; i < cells.size(); ++i)
    if (find(i) == i) ++holes;
  return holes;
}

}  // namespace

float roadBoxFactor(const RepairParams& p) {
  const int d = p.field.depth, w = p.field.narrowBandWidth;
  if (d <= 7) return p.field.boxFactor;
  return p.field.boxFactor * (rootHalfSize(1.0f, 1.0f, 7, w) / rootHalfSize(1.0f, 1.0f, d, w));
}

bool checkRepairParams(const RepairParams& p, QString* error) {
  if (!inRange(p.field.depth, 4, 9, "depth", error) || !inRange(p.field.neighbourCount, 1, 99, "neighbours", error) ||
      !inRange(p.field.narrowBandWidth, 1, 50, "band", error) || !inRange(p.filter, 0, 3, "filter", error) ||
      !inRange(p.smoothIterations, 0, 50, "smooth", error) || !inRange(p.signChange, 1, 26, "sign-change", error) ||
      !inRange(p.invalid, 1, 26, "invalid", error) || !inRange(p.largestHole, 1, 100, "largest-hole", error) ||
      !inRange(p.iterations, 1, 50, "iterations", error) || !inRange(p.field.threads, 0, 1024, "threads", error) ||
      !inRange(p.thinning, 0, 16, "thinning", error))
    return false;
  const int method = static_cast<int>(p.field.method);
  if (!inRange(method, 0, 3, "method", error)) return false;
  if (!(p.field.boxFactor > 0.0f) || !std::isfinite(p.field.boxFactor))
    return fail(error, QString("bbox %1 must be a finite number above 0").arg(p.field.boxFactor));
  if (!(p.influence >= 0.0f && p.influence <= 1.0f))
    return fail(error, QString("influence %1 outside 0..1").arg(p.influence));
  if (p.blending && !(p.blendingConstant > 0.0f && p.blendingConstant <= 1.0f))
    return fail(error, QString("blending %1 outside (0, 1]").arg(p.blendingConstant));
  if (!(p.minInsideShare >= 0.0f && p.minInsideShare <= 1.0f))
    return fail(error, QString("inside share %1 outside 0..1").arg(p.minInsideShare));
  if (p.fill != RepairParams::Closing && p.fill != RepairParams::Diffusion)
    return fail(error, QString("fill %1 outside 0..1").arg(int(p.fill)));
  if (!(p.maxHole > 0.0 && p.maxHole <= 10.0))
    return fail(error, QString("max-hole %1 outside (0, 10]").arg(p.maxHole));
  return !p.clean || checkCleaningParams(p.cleaning, error);
}

bool cleanStage(PointCloud& cloud, const RepairParams& p, RepairReport& report, QString* error,
                const ProgressCallback& progress) {
  report.points = static_cast<long long>(cloud.size());
  if (!checkRepairParams(p, error)) return false;
  report.pointsThinned = report.points;
  if (p.thinning > 0) {
    const double voxel =
        thinningVoxel(cloud, p.field.depth, p.field.narrowBandWidth, roadBoxFactor(p), p.thinning);
    ThinningParams thinning;
    thinning.voxel = voxel;
    thinning.threads = p.field.threads;
    // Only a cloud at least four times denser than the voxels: merged down to
    // about a point per voxel, a scan of 44k points at depth 6 (0.39 of them
    // kept) lost its fill of a torus hole (bench/holes.sh's torus with 3
    // holes: rms 0.00078 -> 0.0018, hole rms 0.0022 -> 0.0040, against
    // Poisson's 0.0023) and the two spheres a sixth of their rms (0.27 kept).
    // A 1M-point scan at depth 7 keeps 0.21 and is still thinned.
    thinning.maxShare = 0.25;
    ThinningReport thinned;
    StageClock clock("thin", report, progress);
    if (!clock.start()) return fail(error, "cancelled");
    if (voxel > 0.0 && !thinCloud(cloud, thinning, thinned, error)) return false;
    if (thinned.thinned) {
      report.pointsThinned = static_cast<long long>(cloud.size());
      report.thinningVoxel = voxel;
    }
    if (!clock.finish()) return fail(error, "cancelled");
  }
  if (!p.clean) return true;
  StageClock clock("clean", report, progress);
  if (!clock.start()) return fail(error, "cancelled");
  CleaningParams params = p.cleaning;
  if (progress) params.progress = stageShares("clean", progress);
  CleaningReport cleaning;
  if (!cleanCloud(cloud, params, cleaning, error)) return false;
  report.pointsDropped = static_cast<long long>(cleaning.dropped);
  report.normalsFlipped = static_cast<long long>(cleaning.flipped);
  report.normalsEstimated = cleaning.normalsEstimated;
  report.rimsSettled = static_cast<long long>(cleaning.rimsSettled);
  report.denoisePasses = cleaning.denoisePasses;
  report.residualBefore = cleaning.residualBefore;
  report.residualAfter = cleaning.residual;
  return clock.finish() || fail(error, "cancelled");
}

bool ownNormalsSuit(const std::vector<Vector3D>& positions, const DistanceFieldParams& field, double meanSpacing) {
  Vector3D lo, hi;
  boundingBox(positions.data(), static_cast<int>(positions.size()), lo, hi);
  const float edge = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  const double cell =
      2.0 * rootHalfSize(edge, field.boxFactor, field.depth, field.narrowBandWidth) / std::ldexp(1.0, field.depth);
  return cellSpansTwoSpacings(cell, meanSpacing);
}

std::unique_ptr<Octree> buildField(const PointCloud& cloud, const RepairParams& p, RepairReport& report,
                                   QString* error, const ProgressCallback& progress) {
  if (report.points == 0) report.points = static_cast<long long>(cloud.size());
  if (!checkRepairParams(p, error)) return nullptr;
  if (!cloud.hasNormals()) {
    fail(error, cloud.empty() ? QString("the cloud has no points") : QString("the cloud has no normals"));
    return nullptr;
  }
  if (static_cast<long long>(cloud.size()) <= p.field.neighbourCount) {
    fail(error, QString("the cloud has %1 points; it needs more than the %2 neighbours of the estimators")
                    .arg(cloud.size()).arg(p.field.neighbourCount));
    return nullptr;
  }
  StageClock clock("field", report, progress);
  if (!clock.start()) {
    fail(error, "cancelled");
    return nullptr;
  }
  DistanceFieldParams field = p.field;
  field.boxFactor = roadBoxFactor(p);
  // An estimated normal at a rim is a one-sided fit itself, tilted as the
  // plane is: the positions-only torus with 3 holes had hole rms 0.0054 of
  // the diagonal with it, 0.0047 without (bench/noisy.sh). Cleaning that
  // settled the rims of a denoised scan gave them the slope of the surface
  // inside instead, and the fill takes that (0.0047 -> 0.0019).
  if (report.normalsEstimated && report.rimsSettled == 0) field.rimNormals = false;
  // Normals that cleaning estimated or averaged are fits themselves; on the
  // clean scans of bench/noisy.sh and bench/holes.sh the scanner's own normal
  // inside lowered rms and hole rms (torus, 3 holes: 0.00055 -> 0.00051,
  // 0.00170 -> 0.00158), on the denoised torus it raised hole rms.
  if (report.normalsEstimated || report.denoisePasses > 0) field.ownNormals = false;
  report.meanSpacing = sampledMeanSpacing(cloud.positions, 20000);
  // Only where a finest cell spans two spacings or more: on a grid about as
  // fine as the points the fitted planes of neighbouring points agree better
  // than their own normals do (bench/noisy.sh's clean scans at depth 8: the
  // sphere's rms 1.3e-5 -> 1.44e-5, the blob's 1.8e-5 -> 1.9e-5).
  if (field.ownNormals) field.ownNormals = ownNormalsSuit(cloud.positions, field, report.meanSpacing);
  if (progress) field.progress = stageShares("field", progress);
  // Read in place: a copy of a million points would stack on the grid.
  std::unique_ptr<Octree> octree(createDistanceField(cloud, field, error));
  if (!octree) return nullptr;
  std::copy(FilterPresets[p.filter].weights, FilterPresets[p.filter].weights + 27, octree->filterWeights);

  OctreeStatistics statistics;
  statistics.compute(*octree);
  report.nodes = statistics.total;
  report.depth = octree->depth;
  report.halfSize = octree->halfSize;
  long long outside = 0;
  for (const Vector3D& q : cloud.positions) {
    const Vector3D d = q - octree->centre;
    // Written so that a NaN coordinate counts as outside.
    if (!(std::fabs(d.x) <= octree->halfSize && std::fabs(d.y) <= octree->halfSize &&
          std::fabs(d.z) <= octree->halfSize))
      ++outside;
  }
  report.pointsOutside = outside;
  if (!clock.finish()) {
    fail(error, "cancelled");
    return nullptr;
  }
  const double inside = 1.0 - double(outside) / double(cloud.size());
  if (inside < p.minInsideShare) {
    fail(error, QString("%1 of %2 points lie outside the box (bbox %3); raise --bbox")
                    .arg(outside).arg(cloud.size()).arg(p.field.boxFactor));
    return nullptr;
  }
  return octree;
}

bool fillField(Octree& octree, const RepairParams& p, RepairReport& report, QString* error,
               const ProgressCallback& progress, std::vector<uint64_t>* filledCells) {
  if (!checkRepairParams(p, error)) return false;
  std::copy(FilterPresets[p.filter].weights, FilterPresets[p.filter].weights + 27, octree.filterWeights);
  NarrowBand band(&octree);
  bool banded = false;
  // The band is collected in the first stage's time, where it is needed.
  auto run = [&](const char* name, const std::function<void()>& work) {
    StageClock clock(name, report, progress);
    if (!clock.start()) return false;
    if (!banded) band.buildNarrowBand();
    banded = true;
    work();
    return clock.finish();
  };
  if (p.smoothIterations > 0 && !run("smoothing", [&] { band.smooth(p.smoothIterations, p.influence); }))
    return fail(error, "cancelled");
  if (filledCells) filledCells->clear();

  if (p.fill == RepairParams::Closing) {
    HoleClosingParams closing;
    closing.signChange = p.signChange;
    closing.undefined = p.invalid;
    closing.maxHole = p.maxHole;
    closing.pointSpacing = report.meanSpacing;
    HoleClosingReport closed;
    bool ok = true;
    if (!run("closing", [&] { ok = closeHoles(octree, band, closing, closed, error); })) return fail(error, "cancelled");
    if (!ok) return false;
    report.holes = static_cast<long long>(closed.holes.size());
    report.rimCells = 0;  // a grid filled again (a wider box) reports its own holes only
    report.eachHole.clear();
    for (const HoleReport& h : closed.holes) {
      report.rimCells += h.rimCells;
      RepairReport::Hole hole;
      hole.rimCells = h.rimCells;
      hole.size = h.size;
      hole.closed = h.closed;
      if (h.closed) hole.method = h.volume ? "volume" : "height field";
      else hole.why = h.size > p.maxHole ? "over the limit" : "no fill closed it";
      report.eachHole.push_back(hole);
    }
    report.expansionCells = closed.cellsAdded;
    report.fillMeetsBox = fillMeetsTheBox(octree, closed);
    if (filledCells) *filledCells = std::move(closed.filledCells);
  } else {
    if (!run("rims", [&] { band.findBoundaryNodes(p.signChange, p.invalid); })) return fail(error, "cancelled");
    report.rimCells = band.boundaryCount;
    report.holes = countHoles(band.boundaryNodes, (p.largestHole + 1) / 2);
    if (!run("expansion", [&] { band.expand(p.largestHole); })) return fail(error, "cancelled");
    // Cells with a corner that has no value yet are the ones filling invents.
    if (filledCells) {
      for (const OctreeNode* n : band.expansionNodes)
        for (const float* c : n->cornerValues())
          if (!c || isUndefined(*c)) {
            filledCells->push_back(packCell(*n));
            break;
          }
      std::sort(filledCells->begin(), filledCells->end());
    }
    if (!run("filling", [&] { band.fillHoles(p.iterations, p.blending, p.blendingConstant); }))
      return fail(error, "cancelled");
    report.expansionCells = static_cast<long long>(band.expansionNodes.size());
  }
  report.bandCells = static_cast<long long>(band.bandNodes.size());
  return true;
}

bool widenUntilTheFillFits(const PointCloud& cloud, const RepairParams& p, std::unique_ptr<Octree>& octree,
                           RepairReport& report, QString* error, const ProgressCallback& progress,
                           std::vector<uint64_t>* filledCells) {
  RepairParams wider = p;
  for (int round = 0; round < 2 && report.fillMeetsBox; ++round) {
    // Padding every box would coarsen every scan's cells; only a fill that
    // needs it gets a wider one.
    wider.field.boxFactor *= 1.1f;
    report.boxWidened *= 1.1;
    octree.reset();  // the old grid goes before the new one is built
    octree = buildField(cloud, wider, report, error, progress);
    if (!octree || !fillField(*octree, wider, report, error, progress, filledCells)) return false;
  }
  return true;
}

namespace {

// Share of a fan's mean edge a split vertex's copy moves into its own fan.
constexpr float SplitSeparation = 0.01f;

// extractSurface's body; release, when given, frees the tree and the filled
// cells once the triangles are out.
bool extractAndClean(const Octree& octree, const RepairParams& p, const std::array<double, 3>& origin,
                     TriangleMesh& mesh, RepairReport& report, QString* error, const ProgressCallback& progress,
                     const std::vector<uint64_t>* filledCells, const std::function<void()>& release) {
  StageClock clock("mesh", report, progress);
  if (!clock.start()) return fail(error, "cancelled");
  MeshExtractionParams extraction;
  const float cell = octree.cellSize[octree.depth];
  extraction.cubicCuts = roadCubicCuts(p.cubicCuts, report.denoisePasses, report.meanSpacing, cell);
  if (progress) extraction.progress = stageShares("mesh", progress);
  if (filledCells)
    extraction.filledCell = [filledCells](const OctreeNode& n) {
      return std::binary_search(filledCells->begin(), filledCells->end(), packCell(n));
    };
  if (!extractMesh(octree, extraction, mesh, error)) return false;
  const Vector3D low = octree.centre - Vector3D(octree.halfSize, octree.halfSize, octree.halfSize);
  if (release) release();  // octree and filledCells are gone from here on
  // Joining can pinch two sheets that touched at the corner into one vertex.
  // The copies move a hair apart: a reader that welds by position (most
  // mesh tools do) would join them again and the edge would be pinched.
  if (weldAtGridCorners(mesh, low, cell) > 0) splitNonManifold(mesh, SplitSeparation);
  mesh.origin = origin;
  if (!p.keepPieces) {
    PieceParams pieces;  // pieces under 1 % of the largest's area are scan debris
    PieceReport dropped;
    if (!keepPieces(mesh, pieces, dropped, error)) return false;
    report.piecesDropped = dropped.dropped;
  }
  const MeshTopology topology = measureTopology(mesh);
  report.vertices = static_cast<long long>(mesh.vertexCount());
  report.triangles = static_cast<long long>(mesh.triangleCount());
  report.openEdges = topology.openEdges;
  report.nonManifoldEdges = topology.nonManifoldEdges;
  report.components = topology.components;
  report.holesLeftOpen = topology.boundaryLoops;
  if (!clock.finish()) return fail(error, "cancelled");
  if (mesh.empty())
    return fail(error, "the field has no zero level inside the box: the mesh has no triangles");
  return true;
}

}  // namespace

bool extractSurface(const Octree& octree, const RepairParams& p, const std::array<double, 3>& origin,
                    TriangleMesh& mesh, RepairReport& report, QString* error, const ProgressCallback& progress,
                    const std::vector<uint64_t>* filledCells) {
  return extractAndClean(octree, p, origin, mesh, report, error, progress, filledCells, {});
}

bool extractSurface(std::unique_ptr<Octree>& octree, const RepairParams& p, const std::array<double, 3>& origin,
                    TriangleMesh& mesh, RepairReport& report, QString* error, const ProgressCallback& progress,
                    std::vector<uint64_t>* filledCells) {
  auto release = [&] {
    octree.reset();
    if (filledCells) std::vector<uint64_t>().swap(*filledCells);
  };
  if (!octree) {
    release();
    return fail(error, "no field to extract");
  }
  const bool done = extractAndClean(*octree, p, origin, mesh, report, error, progress, filledCells, release);
  release();
  return done;
}

bool repair(const PointCloud& cloud, const RepairParams& p, TriangleMesh& mesh, RepairReport& report, QString* error,
            const ProgressCallback& progress) {
  QElapsedTimer timer;
  timer.start();
  report = RepairReport();
  mesh = TriangleMesh();
  PointCloud work = cloud;
  std::vector<uint64_t> filled;
  std::unique_ptr<Octree> octree;
  const bool done = cleanStage(work, p, report, error, progress) &&
                    (octree = buildField(work, p, report, error, progress)) &&
                    fillField(*octree, p, report, error, progress, &filled) &&
                    widenUntilTheFillFits(work, p, octree, report, error, progress, &filled) &&
                    extractSurface(octree, p, work.origin, mesh, report, error, progress, &filled);
  report.points = static_cast<long long>(cloud.size());
  report.totalSeconds = timer.nsecsElapsed() * 1e-9;
  report.peakMemoryBytes = peakMemoryBytes();
  return done;
}

long long peakMemoryBytes() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<long long>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

long long estimateFieldMemory(const PointCloud& cloud, const RepairParams& p) {
  return static_cast<long long>(
      estimateGrid(cloud, p.field.depth, p.field.narrowBandWidth, roadBoxFactor(p)).bytes);
}
