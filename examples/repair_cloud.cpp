// Repairs a sphere scan with a hole through the library alone and prints
// what the repair did. Build: link vm_pipeline.
#include "pipeline/repair.h"

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  // A sphere of radius 0.5 sampled on a Fibonacci lattice, its top cap missing.
  std::vector<double> xyz;
  std::vector<float> normals;
  const int n = 8000;
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / n, r = std::sqrt(1.0 - z * z), phi = 2.399963229728653 * i;
    if (z > 0.9) continue;
    const double d[3] = {r * std::cos(phi), r * std::sin(phi), z};
    for (int a = 0; a < 3; ++a) {
      xyz.push_back(0.5 * d[a]);
      normals.push_back(static_cast<float>(d[a]));
    }
  }
  const PointCloud cloud = makePointCloud(xyz.data(), normals.data(), xyz.size() / 3);

  RepairParams params;
  params.field.depth = 6;
  TriangleMesh mesh;
  RepairReport report;
  QString error;
  if (!repair(cloud, params, mesh, report, &error)) {
    std::fprintf(stderr, "repair failed: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("%lld points -> %zu triangles, %lld open edges, %lld component(s), %.2f s\n", report.points,
              mesh.triangleCount(), report.openEdges, report.components, report.totalSeconds);
  return report.openEdges == 0 && report.components == 1 ? 0 : 1;
}
