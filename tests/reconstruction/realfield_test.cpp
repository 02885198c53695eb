// Reconstruction on fields built from point clouds, not analytic values.
#include "distancefield/distancefield.h"
#include "reconstruction/ellipticalsurfels.h"
#include "reconstruction/marchingcubes.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// A directed edge named by the text of its end points: a to b and b to a are different keys. The
// ordering is what std::map needs.
struct Edge {
  QByteArray a, b;
  bool operator<(const Edge& o) const { return std::tie(a, b) < std::tie(o.a, o.b); }
};

// Open directed edges after welding vertices by their text, and the
// triangles that face the centre.
void checkRaw(const QString& name, const Vector3D& centre, int& triangles, int& open, int& inward) {
  // A failed ASSERT returns only from this helper; the caller's triangle count then stays too low
  // for its own check to pass.
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  std::map<Edge, int> directed;
  triangles = open = inward = 0;
  while (!f.atEnd()) {
    const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
    ASSERT_EQ(parts.size(), 9);
    QByteArray key[3];
    Vector3D v[3];
    for (int i = 0; i < 3; ++i) {
      // The key is the exact text, so two corners weld only if the file spells them identically;
      // there is no tolerance.
      key[i] = parts[3 * i] + ' ' + parts[3 * i + 1] + ' ' + parts[3 * i + 2];
      v[i] = Vector3D(parts[3 * i].toFloat(), parts[3 * i + 1].toFloat(), parts[3 * i + 2].toFloat());
    }
    for (int i = 0; i < 3; ++i) ++directed[{key[i], key[(i + 1) % 3]}];
    const Vector3D n = Vector3D::crossProduct(v[1] - v[0], v[2] - v[0]);
    // A triangle with practically no area has no direction and is not judged.
    if (n.getLength() > 1e-12f && Vector3D::dotProduct(n, (v[0] + v[1] + v[2]) * (1.0f / 3.0f) - centre) <= 0.0f)
      ++inward;
    ++triangles;
  }
  for (const auto& [e, count] : directed) {
    auto back = directed.find({e.b, e.a});
    // Neighbouring triangles walk their shared edge in opposite directions. In a closed mesh each
    // directed edge therefore occurs once, and so does its reverse; a hole or a flipped triangle
    // breaks this.
    if (count != 1 || back == directed.end() || back->second != 1) ++open;
  }
}

TEST(RealField, SphereCloudGivesAClosedOutwardMeshAndMatchingSurfels) {
  const Vector3D centre(0.3f, -0.2f, 0.1f);
  const shapes::Cloud cloud = shapes::sphere(1500, 0.8f, centre);
  DistanceFieldParams params;
  params.depth = 5;
  QString error;
  std::unique_ptr<Octree> grid(createDistanceField(cloud.positions, cloud.normals, params, &error));
  ASSERT_TRUE(grid) << error.toStdString();

  const QString name = QDir(tempDir()).filePath("real.raw");
  MeshWriter writer(grid.get(), name);
  ASSERT_TRUE(writer.write());
  int triangles = 0, open = 0, inward = 0;
  checkRaw(name, centre, triangles, open, inward);
  EXPECT_GT(triangles, 300);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(inward, 0);

  EllipticalMarchingCubes surfels(grid.get());
  surfels.collect(EllipticalSurfelParams());
  // Nearly every triangle must yield a surfel and none more than one: 1000 triangles allow 901 to
  // 1000.
  EXPECT_GT(surfels.positions.size(), static_cast<size_t>(triangles) * 9 / 10);
  EXPECT_LE(surfels.positions.size(), static_cast<size_t>(triangles));
  const float cell = grid->cellSize[5];
  for (size_t i = 0; i < surfels.positions.size(); ++i)
    ASSERT_LT(std::fabs((surfels.positions[i] - centre).getLength() - 0.8f), cell) << i;
}

}  // namespace
