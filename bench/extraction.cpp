// Mesh extraction into memory against the ".raw" writer on the same field:
// time of each, and the topology of the in-memory mesh beside that of the
// written soup welded by exact coordinates. The field is the real one built
// from a sphere cloud.
//
// With "hole", the cloud misses a cap and the field goes through the
// command line's default road (band, rims, expansion, hole filling) first.
//
// Run: taskset -c N ./build/bench/bench_extraction [points] [depth] [repeats] [hole]

#include "diffusion/filterweights.h"
#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "host/trianglemesh.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/meshextraction.h"
#include "samples/shapes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// The written soup, vertices welded where their text is equal.
TriangleMesh readWelded(const QString& name) {
  TriangleMesh mesh;
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return mesh;
  std::map<QByteArray, uint32_t> ids;
  while (!f.atEnd()) {
    const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
    if (parts.size() != 9) continue;
    std::array<uint32_t, 3> t;
    for (int v = 0; v < 3; ++v) {
      const QByteArray key = parts[3 * v] + ' ' + parts[3 * v + 1] + ' ' + parts[3 * v + 2];
      const auto [it, inserted] = ids.emplace(key, static_cast<uint32_t>(mesh.vertices.size()));
      if (inserted)
        mesh.vertices.push_back(Vector3D(parts[3 * v].toFloat(), parts[3 * v + 1].toFloat(), parts[3 * v + 2].toFloat()));
      t[v] = it->second;
    }
    mesh.triangles.push_back(t);
  }
  return mesh;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print(const char* what, const TriangleMesh& m) {
  const MeshTopology t = measureTopology(m);
  std::printf("  %-26s %9zu triangles %9zu vertices  open %lld  non-manifold %lld  degenerate %lld  components %lld\n",
              what, m.triangleCount(), m.vertexCount(), t.openEdges, t.nonManifoldEdges, t.degenerateTriangles,
              t.components);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int points = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int depth = argc > 2 ? std::atoi(argv[2]) : 9;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  const bool hole = argc > 4 && std::strcmp(argv[4], "hole") == 0;
  const shapes::Cloud cloud = hole ? shapes::sphereWithHole(points, 0.5f, 0.9f) : shapes::sphere(points, 1.0f);
  DistanceFieldParams params;
  params.depth = depth;
  QString error;
  QElapsedTimer timer;
  timer.start();
  std::unique_ptr<Octree> octree(createDistanceField(cloud.positions, cloud.normals, params, &error));
  if (!octree) {
    std::printf("field: %s\n", qPrintable(error));
    return 1;
  }
  if (hole) {
    std::copy(FilterPresets[0].weights, FilterPresets[0].weights + 27, octree->filterWeights);
    NarrowBand band(octree.get());
    band.buildNarrowBand();
    band.findBoundaryNodes(5, 5);
    band.expand(10);
    band.fillHoles(10, true, 0.03f);
  }
  std::printf("%s %d points, depth %d: field %.2f s\n", hole ? "sphere with a hole" : "sphere", points, depth, timer.nsecsElapsed() * 1e-9);

  QTemporaryDir dir;
  const QString name = QDir(dir.path()).filePath("mesh.raw");
  std::vector<double> writeSeconds, extractSeconds;
  TriangleMesh mesh;
  for (int r = 0; r < repeats; ++r) {
    timer.restart();
    MeshWriter writer(octree.get(), name);
    if (!writer.write()) {
      std::printf("cannot write %s\n", qPrintable(name));
      return 1;
    }
    writeSeconds.push_back(timer.nsecsElapsed() * 1e-9);
    timer.restart();
    if (!extractMesh(*octree, MeshExtractionParams(), mesh, &error)) {
      std::printf("extractMesh: %s\n", qPrintable(error));
      return 1;
    }
    extractSeconds.push_back(timer.nsecsElapsed() * 1e-9);
  }
  std::printf("  medians of %d: .raw writer %.3f s, extractMesh %.3f s (ratio extract/write %.2f)\n", repeats,
              median(writeSeconds), median(extractSeconds), median(extractSeconds) / median(writeSeconds));
  print(".raw welded by coordinates", readWelded(name));
  print("extractMesh", mesh);
  return 0;
}
