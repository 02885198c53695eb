// Surface reconstruction speed: mesh extraction (cells/s, triangles/s, and
// the resident memory the streamed write adds) at depths 7, 8, 9 on an
// analytic sphere field, and repulsion iterations/s for 5k and 50k particles.
//
// Run: ./build/bench/bench_reconstruction [maxDepth]

#include "distancefield/octree.h"
#include "host/scene.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/particlesimulation.h"
#include "tests/common/octreefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr float Radius = 0.6f;

// Signed distance: negative inside the sphere, zero on it, positive outside. The surface is
// therefore the zero level that polygonizeCell is given below.
float sphereDistance(const Vector3D& p) { return p.getLength() - Radius; }

// Subdivides only cells within a few finest cells of the sphere, as the real
// construction does around the cloud.
std::unique_ptr<Octree> sphereField(int depth) {
  auto t = octreefixture::make(depth);
  t->narrowBandDistance = 5.0f * t->cellSize[depth];
  const Octree& tree = *t;
  // Half the diagonal of a cube is about 0.866 of its edge, so 0.87 edge catches any cell the
  // sphere passes through, and three finest cells are added as a margin. A cell 8 finest cells
  // wide is split when its centre lies within 6.96 + 3 = 9.96 finest cells of the surface.
  octreefixture::subdivide(*t, t->root, [&](const OctreeNode* node) {
    // cellSize is indexed by steps down from the root, while node->level counts the other way: a
    // node at rootLevel reads entry 0.
    const float edge = tree.cellSize[tree.rootLevel - node->level];
    const Vector3D lo = tree.vertexPosition(node->x, node->y, node->z);
    const Vector3D centre = lo + Vector3D(0.5f * edge, 0.5f * edge, 0.5f * edge);
    return std::fabs(sphereDistance(centre)) <= 0.87f * edge + 3.0f * tree.cellSize[tree.depth];
  });
  // Corner values are filled in after the subdivision, once the cells that need them exist.
  octreefixture::fillCorners(
      *t, [&](uint32_t x, uint32_t y, uint32_t z) { return sphereDistance(tree.vertexPosition(x, y, z)); });
  return t;
}

// Baseline: every number of every triangle through a text stream.
class StreamMeshWriter : public OctreeVisitor {
public:
  // The stream is not a constructor argument: it must be set before traverse, since visit
  // dereferences it without a test.
  explicit StreamMeshWriter(Octree& t) : octree(t) {}
  bool visit(CellDescriptor& d) override {
    if (!isExtractableCell(octree, d)) return true;
    float values[8];
    for (int i = 0; i < 8; ++i) values[i] = *d.node->cornerValue(i);
    CellPolygons cell;
    polygonizeCell(values, 0.0f, cell);
    Vector3D corner[8];
    cellCornerPositions(octree, d, corner);
    // The corners of a triangle go out in the order 2, 1, 0, and the last one ends the line,
    // giving nine numbers a line. Order, separators and line end must match what MeshWriter
    // produces, or the byte comparison in benchMesh reports a difference.
    for (int j = 0; j < cell.m; ++j)
      for (int i = 2; i >= 0; --i) {
        const int k = cell.triangles[3 * j + i];
        // Linear interpolation along a cell edge: t = 0 is the lower corner, t = 1 the higher one,
        // and t = 0.25 lies a quarter of the way up from the lower.
        const Vector3D p = corner[cell.higher[k]] * cell.t[k] + corner[cell.lower[k]] * (1.0f - cell.t[k]);
        *stream << p.x << ' ' << p.y << ' ' << p.z << (i > 0 ? " " : "\r\n");
      }
    return true;
  }
  Octree& octree;
  QTextStream* stream = nullptr;
};

// The second field of statm is the resident size in pages, converted here at 4 KiB a page: 100
// pages give 400. Answers -1 when the file cannot be read or has too few fields.
long residentKiB() {
  QFile f("/proc/self/statm");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLong() * 4 : -1;
}

void benchMesh(int depth, const QString& dir) {
  auto grid = sphereField(depth);
  const QString name = QDir(dir).filePath(QString("sphere%1.raw").arg(depth));
  // Sampled once the tree is built, so the difference taken after write() covers the writer and
  // not the field.
  const long before = residentKiB();
  QElapsedTimer timer;
  timer.start();
  MeshWriter writer(grid.get(), name);
  if (!writer.write()) {
    std::printf("depth %d: cannot write %s\n", depth, qPrintable(name));
    return;
  }
  const double seconds = timer.nsecsElapsed() * 1e-9;
  const long after = residentKiB();
  const qint64 bytes = QFile(name).size();
  std::printf("mesh depth %d: %lld finest cells, %lld triangles, %.3f s: %.2f Mcells/s, %.2f Mtriangles/s; "
              "file %.1f MiB, resident +%ld KiB (%.4f of the file)\n",
              depth, writer.cellsPolygonized, writer.trianglesWritten, seconds,
              writer.cellsPolygonized / seconds * 1e-6, writer.trianglesWritten / seconds * 1e-6,
              bytes / 1048576.0, after - before, bytes > 0 ? (after - before) * 1024.0 / bytes : 0.0);

  const QString baseName = QDir(dir).filePath(QString("stream%1.raw").arg(depth));
  QFile base(baseName);
  if (!base.open(QIODevice::WriteOnly)) return;
  timer.restart();
  {
    // The inner scope destroys the text stream, which flushes its buffer, before the file is
    // closed and the clock read; otherwise the baseline's time and its file would lack the tail.
    QTextStream out(&base);
    StreamMeshWriter baseline(*grid);
    baseline.stream = &out;
    grid->traverse(baseline);
  }
  base.close();
  const double baseSeconds = timer.nsecsElapsed() * 1e-9;
  QFile a(name), b(baseName);
  // Both files are loaded whole, which is harmless to the figures because times and resident size
  // were taken earlier.
  const bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
  std::printf("  one text stream per number: %.3f s; speed-up %.2f; identical output: %s\n", baseSeconds,
              baseSeconds / seconds, same ? "yes" : "NO");
  QFile::remove(name);
  QFile::remove(baseName);
}

// Returns seconds per particle and iteration, so runs of different size and length can be
// compared. The scene is a shared singleton and is cleared at both ends to keep one run's content
// out of the next.
double benchRepel(Octree& grid, int particles, int iterations) {
  Scene::getInstance()->clear();
  ParticleSimulation sim(&grid, particles);
  sim.variationInfluence = 0.5f;
  Particles seeded;
  sim.initialize(seeded);
  // Seeding may give a different number than was asked for, so the cost is divided by the
  // particles really present.
  const int n = static_cast<int>(seeded.size());
  sim.iterationCount = iterations;
  sim.neighbourCount = 10;
  sim.forceScale = 1.0f;
  sim.damping = 0.9f;
  QElapsedTimer timer;
  timer.start();
  sim.repel(seeded);
  const double seconds = timer.nsecsElapsed() * 1e-9;
  const double rate = iterations / seconds;
  std::printf("repel %d particles (%d seeded), %d iterations: %.3f s, %.2f iterations/s, %.2f us per particle-iteration\n",
              particles, n, iterations, seconds, rate, seconds / (double(n) * iterations) * 1e6);
  Scene::getInstance()->clear();
  return seconds / (double(n) * iterations);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The initialisation's log line would interleave with the figures.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const int maxDepth = argc > 1 ? std::atoi(argv[1]) : 9;
  QTemporaryDir dir;
  // A maxDepth below 7, including the 0 that atoi gives for text, skips the mesh part; the
  // repulsion part still runs.
  for (int depth = 7; depth <= maxDepth; ++depth) benchMesh(depth, dir.path());

  auto grid = sphereField(8);
  // The runs use 5 and 3 iterations, which cancels out in the per-iteration cost: 2 us against 3
  // us would print 1.50.
  const double small = benchRepel(*grid, 5000, 5);
  const double large = benchRepel(*grid, 50000, 3);
  std::printf("repel cost per particle-iteration, 50k / 5k: %.2f (1.00 is linear)\n", large / small);
  return 0;
}
