#pragma once
// Checks shared by the point and mesh file fuzz targets: whatever a reader
// accepts is bounded by the input's size and self-consistent; a refusal
// comes with a message.

#include "io/meshio.h"
#include "io/pointio.h"

#include <cstddef>
#include <cstdlib>

namespace fuzzcheck {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void points(const char* data, size_t size, PointFormat format) {
  for (bool lenient : {false, true}) {
    ReadOptions options;
    options.lenient = lenient;
    PointCloud cloud;
    ReadReport report;
    QString error;
    const bool ok = parsePointCloud(data, size, format, cloud, options, &report, &error);
    if (!ok) {
      check(!error.isEmpty() && cloud.empty() && !report.hadNormals);
      continue;
    }
    // Every point takes at least a byte of its own.
    check(cloud.size() <= size);
    check(cloud.positions.capacity() <= size);
    check(cloud.normals.empty() || cloud.normals.size() == cloud.size());
    check(report.hadNormals == (cloud.hasNormals() && !cloud.empty()));
  }
}

inline void mesh(const char* data, size_t size, MeshFormat format) {
  TriangleMesh mesh;
  QString error;
  if (!parseMesh(data, size, format, mesh, &error)) {
    check(!error.isEmpty() && mesh.empty() && mesh.vertices.empty());
    return;
  }
  check(mesh.vertexCount() <= size);
  check(mesh.triangleCount() <= size);
  check(mesh.filled.empty() || mesh.filled.size() == mesh.vertexCount());
  for (const auto& t : mesh.triangles)
    for (uint32_t v : t) check(v < mesh.vertexCount());
  measureTopology(mesh);
}

}  // namespace fuzzcheck
