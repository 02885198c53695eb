// Hole closing driver for bench/holes.sh: reads a points-with-normals scan,
// builds the grid at a depth, closes the holes (unless --open) and writes the
// marching-cubes mesh, its cut points as the command line places them. Prints one JSON line with the stage times (ms) and the
// holes found. --ply also writes the mesh with its filled flags (after the
// timing), for the split of the error between the fill and the rest.
// peak_mb is the process's peak resident memory up to the mesh written.
//
// usage: bench_holes SCAN.pwn OUT.raw [--depth D] [--band B] [--max-hole F] [--open] [--ply OUT.ply]

#include "diffusion/holeclosing.h"
#include "io/pwnfile.h"
#include "pipeline/repair.h"
#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "io/meshio.h"
#include "preprocessing/spacing.h"
#include "reconstruction/meshextraction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <memory>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qputenv("QT_LOGGING_RULES", "*.debug=false");
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_holes SCAN.pwn OUT.raw [--depth D] [--band B] [--max-hole F] [--open] [--ply OUT.ply]\n");
    return 2;
  }
  DistanceFieldParams field = roadField();
  HoleClosingParams holes;
  bool open = false;
  QString ply;
  for (int i = 3; i < argc; ++i) {
    const QByteArray a = argv[i];
    if (a == "--depth" && i + 1 < argc) field.depth = QByteArray(argv[++i]).toInt();
    else if (a == "--band" && i + 1 < argc) field.narrowBandWidth = QByteArray(argv[++i]).toInt();
    else if (a == "--max-hole" && i + 1 < argc) holes.maxHole = QByteArray(argv[++i]).toDouble();
    else if (a == "--open") open = true;
    else if (a == "--ply" && i + 1 < argc) ply = QString::fromLocal8Bit(argv[++i]);
    else if (a == "--tolerance" && i + 1 < argc) holes.tolerance = QByteArray(argv[++i]).toDouble();
    else if (a == "--sweeps" && i + 1 < argc) holes.maxSweeps = QByteArray(argv[++i]).toInt();
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  {
    // The command line's box: from depth 8 on, depth 7's.
    RepairParams road;
    road.field = field;
    field.boxFactor = roadBoxFactor(road);
  }
  QFile in(argv[1]);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const PwnPoints points = readPwn(in);
  holes.pointSpacing = sampledMeanSpacing(points.positions, 20000);  // as the command line passes it
  field.ownNormals = field.ownNormals && ownNormalsSuit(points.positions, field, holes.pointSpacing);

  // CPU time beside wall time: on a loaded machine the process also waits
  // for its core, and that wait is no cost of the road.
  auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
  };
  const double cpuStart = cpuMs();
  QElapsedTimer total, stage;
  total.start();
  stage.start();
  QString error;
  std::unique_ptr<Octree> octree(createDistanceField(points.positions, points.normals, field, &error));
  if (!octree) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  NarrowBand band(octree.get());
  band.buildNarrowBand();
  const qint64 gridMs = stage.restart();
  HoleClosingReport report;
  if (!open && !closeHoles(*octree, band, holes, report, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  const qint64 closeMs = stage.restart();
  // The command line's cut points (this driver does not denoise).
  MeshExtractionParams extraction;
  extraction.filledCell = [&report](const OctreeNode& n) { return report.isFilledCell(n); };
  extraction.cubicCuts = roadCubicCuts(true, 0, holes.pointSpacing, octree->cellSize[octree->depth]);
  TriangleMesh mesh;
  if (!extractMesh(*octree, extraction, mesh, &error) || !writeMesh(mesh, QString::fromLocal8Bit(argv[2]), &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], qPrintable(error));
    return 1;
  }
  const qint64 meshMs = stage.elapsed();
  const qint64 totalMs = total.elapsed();
  const double cpuTotal = cpuMs() - cpuStart;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakMb = double(usage.ru_maxrss) / 1024.0;
  if (!ply.isEmpty()) {
    if (!writeMesh(mesh, ply, &error)) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(ply), qPrintable(error));
      return 1;
    }
  }
  std::printf("{\"points\": %d, \"depth\": %d, \"grid_ms\": %lld, \"close_ms\": %lld, \"mesh_ms\": %lld, "
              "\"total_ms\": %lld, \"cpu_ms\": %.0f, \"peak_mb\": %.0f, \"cells\": %lld, \"triangles\": %lld, \"cells_added\": %lld, "
              "\"sweeps\": %d, \"holes\": [",
              int(points.positions.size()), field.depth, (long long)gridMs, (long long)closeMs, (long long)meshMs,
              (long long)totalMs, cpuTotal, peakMb, (long long)band.bandNodes.size(), (long long)mesh.triangleCount(),
              report.cellsAdded, report.sweeps);
  for (size_t i = 0; i < report.holes.size(); ++i) {
    const HoleReport& h = report.holes[i];
    std::printf("%s{\"rim\": %d, \"size\": %.4f, \"closed\": %s, \"cells\": %lld, \"heights\": %lld, \"sweeps\": %d, "
                "\"last_move\": %.2g, \"volume\": %s, \"residual\": %.2g}",
                i ? ", " : "", h.rimCells, h.size, h.closed ? "true" : "false", h.cellsAdded, h.heights, h.sweeps,
                h.lastMove, h.volume ? "true" : "false", h.residual);
  }
  std::printf("]}\n");
  return 0;
}
