// Cleaning and repair of one scan, for bench/noisy.sh: reads a .pwn, cleans
// it, runs the field road (field, band, rims, expansion, hole filling), writes
// the marching-cubes mesh, splits non-manifold edges, keeps pieces by area and
// writes the result as .raw. Counts go to standard error, one summary line
// "key=value ..." to standard output.
//
//   bench_clean IN.pwn OUT.raw [--no-clean] [--no-outliers] [--no-orient]
//     [--orient-method auto|region|tree] [--smooth-normals K] [--smooth-points S]
//     [--keep-pieces all|largest|FRACTION] [--depth N|auto] [--method tangent|wls]
//     [--neighbours K] [--field-smooth N] [--drop-normals] [--normal-noise S] [--truth TRUTH.pwn]
//     [--cell-spacings F]   (with --depth auto)
//     [--clean-only] [--threads N] [--progress]   (stop after cleaning; cleaning threads, 0 = all;
//     print the cleaning's progress calls)
//     [--cleaned FILE.pwn]   (also write the cleaned points and normals)
//     [--surface N]   (the first N points are surface, the rest outliers: count false drops and outliers kept;
//     without --smooth-points)
#include "diffusion/filterweights.h"
#include "io/pwnfile.h"
#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "host/neighbourhood.h"
#include "preprocessing/cleaning.h"
#include "io/meshio.h"
#include "reconstruction/meshextraction.h"
#include "reconstruction/meshcleanup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace {

// Debug and info messages are dropped. Warnings and worse go to standard error with a prefix, so
// standard output carries just the lines a script reads.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "warning: %s\n", qPrintable(msg));
}

// Returns 2 so that main can end with "return fail(...)", which prints the reason and sets the
// exit code in one statement.
int fail(const QString& m) {
  std::fprintf(stderr, "bench_clean: %s\n", qPrintable(m));
  return 2;
}

// The one place that knows where the points-with-normals reader lives.
bool readCloud(const QString& name, PointCloud& cloud) {
  // False means that the file would not open. Whatever readPwn makes of the contents is taken as
  // it stands.
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return false;
  PwnPoints points = readPwn(f);
  // The reset clears whatever the caller's cloud held, its origin included, before the new points
  // are moved in.
  cloud = PointCloud();
  cloud.positions = std::move(points.positions);
  cloud.normals = std::move(points.normals);
  return true;
}

// Plain .pwn: the count, the positions, the normals, one point a line.
bool writeCloud(const QString& name, const PointCloud& cloud) {
  std::FILE* f = std::fopen(name.toLocal8Bit().constData(), "w");
  if (!f) return false;
  std::fprintf(f, "%zu\n", cloud.size());
  // The cloud's origin is added to each position, so the file holds absolute coordinates. Nine
  // significant digits are enough to read a float back unchanged.
  for (const Vector3D& p : cloud.positions)
    std::fprintf(f, "%.9g %.9g %.9g\n", cloud.origin[0] + p.x, cloud.origin[1] + p.y, cloud.origin[2] + p.z);
  for (size_t i = 0; i < cloud.size(); ++i) {
    // A cloud without normals still gets one normal line for each point, so the file keeps its
    // layout of count, positions and normals.
    const Vector3D n = cloud.hasNormals() ? cloud.normals[i] : Vector3D();
    std::fprintf(f, "%.7g %.7g %.7g\n", n.x, n.y, n.z);
  }
  // Buffered output may reach the disk only here, so a full disk can show up as a failing close.
  // The result therefore decides success.
  return std::fclose(f) == 0;
}

// Normals of the cleaned cloud that face against the truth's normal at the
// same position (matched exactly; points without a match are not counted).
long long wrongNormals(const PointCloud& cloud, const PointCloud& truth, long long& matched) {
  // One neighbour is asked for, so each lookup gives the nearest truth point and index 0 below is
  // that point.
  NeighbourHood hood(truth.positions.data(), static_cast<int>(truth.size()), 1);
  long long wrong = 0;
  matched = 0;
  for (size_t i = 0; i < cloud.size(); ++i) {
    hood.setSourcePoint(cloud.positions[i]);
    // The limit is on the squared distance: 1e-12 lets through points up to 1e-6 apart. A point
    // that smoothing has moved further than that drops out of both counts.
    if (hood.getNofFoundNeighbours() < 1 || hood.getSquaredDistance(0) > 1e-12f) continue;
    ++matched;
    const size_t j = static_cast<size_t>(hood.getNeighbourPositionIndex(0));
    // Just the side matters, not the angle: a normal tilted by 80 degrees still counts as right,
    // one tilted by 100 degrees as wrong.
    if (Vector3D::dotProduct(cloud.normals[i], truth.normals[j]) < 0.0f) ++wrong;
  }
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(quiet);
  QStringList args = app.arguments();
  args.removeFirst();
  QStringList positional;
  CleaningParams cleaning;
  PieceParams pieces;
  DistanceFieldParams field;
  bool clean = true, dropNormals = false, autoDepthWanted = false, cleanOnly = false,
       showProgress = false;
  int fieldSmooth = 0;
  long long surfacePoints = -1;  // scans.py puts its outliers after the surface points
  float normalNoise = 0.0f, cellSpacings = 1.5f;
  bool fieldChosen = false;  // --method or --field-smooth given; else from the plane residual
  QString truthFile, cleanedFile;
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an
    // option. At the end of the line it gives an empty string, which toInt and toFloat turn into
    // 0.
    auto value = [&]() { return i + 1 < args.size() ? args[++i] : QString(); };
    if (a == "--no-clean") clean = false;
    else if (a == "--no-outliers") cleaning.outliers = false;
    else if (a == "--no-orient") cleaning.orient = false;
    else if (a == "--drop-normals") dropNormals = true;
    else if (a == "--clean-only") cleanOnly = true;
    else if (a == "--progress") showProgress = true;
    else if (a == "--surface") surfacePoints = value().toLongLong();
    else if (a == "--threads") cleaning.threads = value().toInt();
    else if (a == "--orient-method") {
      const QString v = value();
      // Words other than "region" and "tree" select Auto, without an error.
      cleaning.orientMethod = v == "region" ? CleaningParams::Region
                              : v == "tree" ? CleaningParams::Tree : CleaningParams::Auto;
    } else if (a == "--smooth-normals") cleaning.smoothNormalsK = value().toInt();
    else if (a == "--orient-neighbours") cleaning.orientNeighbours = value().toInt();
    else if (a == "--smooth-points") cleaning.smoothPointsSigma = value().toFloat();
    else if (a == "--keep-pieces") {
      const QString v = value();
      if (v == "all") pieces.mode = PieceParams::All;
      else if (v == "largest") pieces.mode = PieceParams::Largest;
      else {
        // What is neither "all" nor "largest" is read as a number. Text that is not a number
        // becomes the fraction 0.
        pieces.mode = PieceParams::Fraction;
        pieces.fraction = v.toDouble();
      }
    } else if (a == "--depth") {
      const QString v = value();
      // The automatic depth is only noted here, because it is worked out from the cloud as it
      // stands after cleaning.
      if (v == "auto") autoDepthWanted = true;
      else field.depth = v.toInt();
    } else if (a == "--method") {
      field.method = value() == "wls" ? WeightedLeastSquares : TangentPlane;
      fieldChosen = true;
    }
    else if (a == "--neighbours") field.neighbourCount = value().toInt();
    else if (a == "--truth") truthFile = value();
    else if (a == "--cleaned") cleanedFile = value();
    else if (a == "--normal-noise") normalNoise = value().toFloat();
    else if (a == "--cell-spacings") cellSpacings = value().toFloat();
    else if (a == "--field-smooth") {
      // Giving just one of --method and --field-smooth also turns off the choice by residual. The
      // other then keeps its default, which is 0 iterations for the smoothing.
      fieldSmooth = value().toInt();
      fieldChosen = true;
    }
    else if (a.startsWith("--")) return fail("unknown option " + a);
    else positional << a;
  }
  if (positional.size() != 2) return fail("usage: bench_clean IN.pwn OUT.raw [options]");

  QElapsedTimer total, stage;
  total.start();
  PointCloud cloud;
  if (!readCloud(positional[0], cloud)) return fail(positional[0] + ": cannot read");
  if (dropNormals) cloud.normals.clear();
  if (normalNoise > 0.0f) {
    // Tilts every normal at random, as a scanner's noisy normals are.
    std::mt19937 random(9);
    // The noise is the standard deviation of each component before rescaling. On unit normals, 0.1
    // tilts by roughly 0.1 radian, about 6 degrees, in each of the two directions across the
    // normal. The fixed seed above makes runs repeatable.
    std::normal_distribution<float> gauss(0.0f, normalNoise);
    for (Vector3D& n : cloud.normals) {
      n += Vector3D(gauss(random), gauss(random), gauss(random));
      n = n / n.getLength();
    }
  }
  PointCloud truth;
  if (!truthFile.isEmpty()) {
    if (!readCloud(truthFile, truth)) return fail(truthFile + ": cannot read");
    long long matched = 0;
    // Counted before cleaning as a baseline for the same count afterwards. The noise is already in
    // the cloud, while the truth keeps the normals of its file.
    const long long wrong = wrongNormals(cloud, truth, matched);
    std::fprintf(stderr, "truth before cleaning: %lld of %lld matched normals face the wrong way\n", wrong, matched);
  }
  std::fprintf(stderr, "read: %zu points, %lld ms\n", cloud.size(), static_cast<long long>(total.elapsed()));

  QString error;
  // With --no-clean nothing fills this report, and the summary line prints its initial values.
  CleaningReport cr;
  if (clean) {
    QElapsedTimer cleanTime;
    cleanTime.start();
    long long calls = 0;
    if (showProgress)
      cleaning.progress = [&](double f) {
        ++calls;
        std::fprintf(stderr, "clean progress %.3f at %lld ms\n", f, static_cast<long long>(cleanTime.elapsed()));
        return true;
      };
    // cleanCloud changes the cloud in place, so the positions are copied first for the --surface
    // count.
    const std::vector<Vector3D> input = cloud.positions;
    if (!cleanCloud(cloud, cleaning, cr, &error)) return fail(error);
    std::fprintf(stderr,
                 "clean: %zu dropped, %zu flipped (region marked %zu, %s; tree %s)%s, agreement %.4f -> %.4f, %lld ms\n",
                 cr.dropped, cr.flipped, cr.regionMarked, cr.regionAccepted ? "kept" : "rejected",
                 cr.treeUsed ? "used" : "not used", cr.normalsEstimated ? ", normals estimated" : "",
                 cr.agreementBefore, cr.agreementAfter, cr.milliseconds);
    if (showProgress) std::fprintf(stderr, "clean: %lld progress calls\n", calls);
    std::fprintf(stderr, "clean: %zu of the dropped off their neighbours' plane, %zu normals refit, plane residual %.3f mean spacings\n",
                 cr.droppedOffPlane, cr.normalsRefit, cr.residual);
    if (surfacePoints >= 0) {
      // Cleaning keeps the order, so the kept points are a subsequence of the input.
      long long keptSurface = 0, keptOther = 0;
      size_t j = 0;
      // Walks both lists once, and j moves on only at a match. With input A B C D, two surface
      // points and A C D kept, A counts as surface and C and D as others: one false drop (B) and
      // two outliers kept.
      for (size_t i = 0; i < input.size() && j < cloud.size(); ++i)
        if (cloud.positions[j] == input[i]) {
          (static_cast<long long>(i) < surfacePoints ? keptSurface : keptOther)++;
          ++j;
        }
      const long long others = static_cast<long long>(input.size()) - surfacePoints;
      std::printf("surface=%lld false_drops=%lld (%.4f%%) outliers=%lld outliers_kept=%lld\n", surfacePoints,
                  surfacePoints - keptSurface, 100.0 * static_cast<double>(surfacePoints - keptSurface) / static_cast<double>(surfacePoints),
                  others, keptOther);
    }
    // Written before the --clean-only exit, so the two options can be used together.
    if (!cleanedFile.isEmpty() && !writeCloud(cleanedFile, cloud)) return fail("cannot write " + cleanedFile);
    // This exit comes before the second truth count and the mesh. OUT.raw must still be named on
    // the command line, though it is not written.
    if (cleanOnly) {
      std::printf("points=%zu dropped=%zu offplane=%zu flipped=%zu clean_ms=%lld\n", cr.input, cr.dropped,
                  cr.droppedOffPlane, cr.flipped, cr.milliseconds);
      return 0;
    }
  } else if (!cloud.hasNormals()) {
    // The field is built from normals, and cleaning is the one step here that can estimate them.
    return fail("the scan has no normals and cleaning is off");
  }
  // -1 means that no truth file was given, and the summary prints it as wrong=-1, distinct from a
  // real count of 0.
  long long wrong = -1, matched = 0;
  if (!truthFile.isEmpty()) {
    wrong = wrongNormals(cloud, truth, matched);
    std::fprintf(stderr, "truth: %lld of %lld matched normals face the wrong way\n", wrong, matched);
  }
  if (!fieldChosen) {
    // Cleaning has already measured the residual. Without cleaning it is measured here, so both
    // ways choose method and smoothing by the same rule.
    const FieldChoice choice = fieldForResidual(clean ? cr.residual : planeResidual(cloud));
    field.method = choice.method;
    fieldSmooth = choice.smoothIterations;
  }
  if (autoDepthWanted) {
    // Needs the cleaned cloud and the final field settings, and must come before the grid is built
    // with this depth.
    field.depth = autoDepth(cloud, field.narrowBandWidth, field.boxFactor, 4, 9, cellSpacings);
    std::fprintf(stderr, "depth: auto %d\n", field.depth);
  }

  stage.start();
  // The pointer owns the grid. It is declared before the band that works on it, so the band is
  // destroyed first.
  std::unique_ptr<Octree> octree(createDistanceField(cloud.positions, cloud.normals, field, &error));
  if (!octree) return fail(error);
  // The weights must be in the octree before the smoothing and hole filling below.
  std::copy(FilterPresets[0].weights, FilterPresets[0].weights + 27, octree->filterWeights);
  NarrowBand band(octree.get());
  band.buildNarrowBand();
  if (fieldSmooth > 0) band.smooth(fieldSmooth, 1.0f);
  // The order matters: rims are found on the finished band, the expansion grows from them, and
  // filling works on the expanded cells. Smoothing ran earlier, so it does not touch filled
  // values.
  band.findBoundaryNodes(5, 5);
  band.expand(10);
  band.fillHoles(10, true, 0.03f);
  std::fprintf(stderr, "field: %s, smoothing %d, depth %d, band %zu cells, rim %d, expansion %zu, %lld ms\n", field.method == WeightedLeastSquares ? "wls" : "tangent",
               fieldSmooth, octree->depth, band.bandNodes.size(), band.boundaryCount, band.expansionNodes.size(),
               static_cast<long long>(stage.elapsed()));

  stage.start();
  TriangleMesh mesh;
  if (!extractMesh(*octree, MeshExtractionParams(), mesh, &error)) return fail(error);
  // Measured before any repair, so the raw counts in the summary describe the mesh as extracted.
  const MeshTopology raw = measureTopology(mesh);
  const long long split = splitNonManifold(mesh, 0.01f);
  {
    long long count = 0;
    // Gives each triangle the number of its piece, from 0 to count - 1, which indexes the size
    // table. Pieces are counted after the split, so their number can differ from raw_pieces.
    const std::vector<uint32_t> piece = triangleComponents(mesh, &count);
    std::vector<long long> size(static_cast<size_t>(count), 0);
    for (uint32_t c : piece) ++size[c];
    // Sorting through reverse iterators puts the largest first, so the loop below prints the eight
    // biggest pieces at most.
    std::sort(size.rbegin(), size.rend());
    std::fprintf(stderr, "pieces by triangles:");
    for (size_t c = 0; c < size.size() && c < 8; ++c) std::fprintf(stderr, " %lld", size[c]);
    std::fprintf(stderr, "\n");
  }
  PieceReport pr;
  // Removes triangles from the mesh itself, so the file and the final counts describe what is
  // left.
  if (!keepPieces(mesh, pieces, pr, &error)) return fail(error);
  if (!writeMesh(mesh, positional[1], &error)) return fail(error);
  const MeshTopology done = measureTopology(mesh);
  std::fprintf(stderr,
               "mesh: %zu triangles; before cleanup %lld open, %lld non-manifold edges, %lld pieces; %lld vertices "
               "split; pieces kept %lld, dropped %lld (%lld triangles); after %lld open, %lld non-manifold, %lld "
               "pieces, %lld ms\n",
               mesh.triangleCount(), raw.openEdges, raw.nonManifoldEdges, raw.components, split, pr.kept, pr.dropped,
               pr.droppedTriangles, done.openEdges, done.nonManifoldEdges, done.components,
               static_cast<long long>(stage.elapsed()));
  // The depth is the octree's own, not the requested one. The time runs from before the scan was
  // read and includes the truth comparisons.
  std::printf("points=%zu dropped=%zu flipped=%zu region_marked=%zu region_kept=%d tree=%d estimated=%d wrong=%lld "
              "depth=%d triangles=%zu raw_pieces=%lld raw_nonmanifold=%lld split=%lld dropped_pieces=%lld ms=%lld\n",
              cr.input, cr.dropped, cr.flipped, cr.regionMarked, cr.regionAccepted ? 1 : 0, cr.treeUsed ? 1 : 0,
              cr.normalsEstimated ? 1 : 0, wrong, octree->depth, mesh.triangleCount(), raw.components,
              raw.nonManifoldEdges, split, pr.dropped, static_cast<long long>(total.elapsed()));
  return 0;
}
