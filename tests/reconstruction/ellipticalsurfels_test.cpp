#include "reconstruction/ellipticalsurfels.h"

#include "dialog/Voxmend_DialogImpl.h"
#include "reconstruction/marchingcubes.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Points of a triangle in the plane spanned by e1, e2 through origin o.
std::vector<Vector3D> inPlane(const Vector3D& o, const Vector3D& e1, const Vector3D& e2,
                              const std::vector<std::pair<float, float>>& coords) {
  std::vector<Vector3D> out;
  for (const auto& c : coords) out.push_back(o + e1 * c.first + e2 * c.second);
  return out;
}

float dot(const Vector3D& a, const Vector3D& b) { return Vector3D::dotProduct(a, b); }

// The splat ellipse is the triangle's Steiner circumellipse grown by
// sqrt(1.5): every corner lies on the ellipse sum (d.A_k / |A_k|^2)^2 = 2/3.
void expectEllipseThroughCorners(const std::vector<Vector3D>& v, const EllipticalSurfel& s) {
  const float l1 = s.axisOne.getLength(), l2 = s.axisTwo.getLength();
  EXPECT_NEAR(dot(s.axisOne, s.axisTwo) / (l1 * l2), 0.0f, 1e-4f) << "axes not perpendicular";
  EXPECT_NEAR(dot(s.axisOne, s.normal) / l1, 0.0f, 1e-4f);
  EXPECT_NEAR(dot(s.axisTwo, s.normal) / l2, 0.0f, 1e-4f);
  for (size_t i = 0; i < v.size(); ++i) {
    const Vector3D d = v[i] - s.position;
    const float c1 = dot(d, s.axisOne) / (l1 * l1), c2 = dot(d, s.axisTwo) / (l2 * l2);
    EXPECT_NEAR(c1 * c1 + c2 * c2, 2.0f / 3.0f, 2e-3f) << "corner " << i;
  }
}

TEST(EllipticalSurfel, EquilateralTriangleHasEqualAxesOfRootOneAndAHalfTimesItsCircumradius) {
  const float r = 0.37f;
  const Vector3D e1 = Vector3D(1, 2, 2) / 3.0f, e2 = Vector3D(2, 1, -2) / 3.0f;  // orthonormal
  const float h = 0.8660254f;
  const auto v = inPlane(Vector3D(0.3f, -0.2f, 0.1f), e1, e2, {{r, 0}, {-0.5f * r, h * r}, {-0.5f * r, -h * r}});
  EllipticalSurfel s;
  ASSERT_TRUE(ellipticalSurfel(v[0], v[1], v[2], s));
  EXPECT_NEAR(s.axisOne.getLength(), r * std::sqrt(1.5f), 1e-5f);
  EXPECT_NEAR(s.axisTwo.getLength(), r * std::sqrt(1.5f), 1e-5f);
  EXPECT_NEAR((s.position - Vector3D(0.3f, -0.2f, 0.1f)).getLength(), 0.0f, 1e-6f);
  // (c - a) x (b - a) for these corners points along -(e1 x e2).
  const Vector3D expected = Vector3D::crossProduct(e2, e1);
  EXPECT_NEAR(dot(s.normal, expected), 1.0f, 1e-5f);
  expectEllipseThroughCorners(v, s);
}

// Regression: the eigenvector components were scaled by the wrong factors,
// so a long thin triangle turned 45 degrees got two equal axes 11 degrees
// apart instead of a long and a short axis at right angles.
TEST(EllipticalSurfel, ThinTurnedTrianglesGetPerpendicularAxesThroughTheirCorners) {
  const Vector3D e1 = Vector3D(1, 1, 0) * 0.70710677f, e2 = Vector3D(-1, 1, 0) * 0.70710677f;
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> coords;
  };
  const Case cases[] = {
      {"long thin", {{-1.0f, 0.0f}, {1.0f, 0.02f}, {0.2f, 0.1f}}},
      {"right angle", {{0, 0}, {0.5f, 0}, {0, 0.1f}}},
      {"obtuse", {{0, 0}, {1.0f, 0}, {0.9f, 0.05f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = inPlane(Vector3D(0.1f, 0.2f, 0.3f), e1, e2, c.coords);
    EllipticalSurfel s;
    ASSERT_TRUE(ellipticalSurfel(v[0], v[1], v[2], s));
    expectEllipseThroughCorners(v, s);
  }
}

// Regression: an absolute determinant tolerance made every triangle of a
// small model singular, so no surfel came out.
TEST(EllipticalSurfel, SmallTrianglesAreKeptDegenerateOnesDropped) {
  const float h = 0.8660254f;
  for (float r : {1e-1f, 4e-3f, 1e-4f}) {
    SCOPED_TRACE(r);
    const Vector3D v[3] = {Vector3D(r, 0, 0), Vector3D(-0.5f * r, h * r, 0), Vector3D(-0.5f * r, -h * r, 0)};
    EllipticalSurfel s;
    ASSERT_TRUE(ellipticalSurfel(v[0], v[1], v[2], s));
    EXPECT_NEAR(s.axisOne.getLength() / r, std::sqrt(1.5f), 1e-3f);
  }
  struct Degenerate {
    const char* name;
    Vector3D a, b, c;
  };
  const Degenerate cases[] = {
      {"one point", Vector3D(1, 2, 3), Vector3D(1, 2, 3), Vector3D(1, 2, 3)},
      {"collinear", Vector3D(0, 0, 0), Vector3D(1, 1, 1), Vector3D(2, 2, 2)},
      {"two equal corners", Vector3D(0, 0, 0), Vector3D(0, 0, 0), Vector3D(0, 1, 0)},
  };
  for (const Degenerate& d : cases) {
    SCOPED_TRACE(d.name);
    EllipticalSurfel s;
    EXPECT_FALSE(ellipticalSurfel(d.a, d.b, d.c, s));
  }
}

TEST(EllipticalSurfel, NormalInTheXYPlaneUsesTheZAxisAsFirstTangent) {
  // A triangle in the plane x = 0: its normal has no z component.
  const Vector3D a(0, 0, 0), b(0, 1, 0), c(0, 0.5f, 1);
  EllipticalSurfel s;
  ASSERT_TRUE(ellipticalSurfel(a, b, c, s));
  EXPECT_FLOAT_EQ(s.normal.z, 0.0f);
  // Both axes lie in span(u = z, w = n x z); check the ellipse instead of the frame.
  expectEllipseThroughCorners({a, b, c}, s);
}

TEST(EllipticalMarchingCubes, OneSurfelPerMeshTriangleInOrder) {
  auto grid = fieldgrid::make(4, fieldgrid::sphere(0.61f));
  const QString name = QDir(tempDir()).filePath("mesh.raw");
  MeshWriter writer(grid.get(), name);
  ASSERT_TRUE(writer.write());
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EllipticalMarchingCubes emc(grid.get());
  emc.collect(EllipticalSurfelParams());
  ASSERT_EQ(emc.normals.size(), emc.positions.size());
  ASSERT_EQ(emc.axes.size(), 2 * emc.positions.size());
  size_t j = 0, lines = 0;
  while (!f.atEnd()) {
    const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
    ASSERT_EQ(parts.size(), 9);
    ++lines;
    Vector3D w[3];
    for (int i = 0; i < 3; ++i) w[i] = Vector3D(parts[3 * i].toFloat(), parts[3 * i + 1].toFloat(), parts[3 * i + 2].toFloat());
    EllipticalSurfel s;
    // The file holds the table's third point first.
    if (!ellipticalSurfel(w[2], w[1], w[0], s)) continue;
    ASSERT_LT(j, emc.positions.size());
    EXPECT_NEAR((emc.positions[j] - s.position).getLength(), 0.0f, 1e-5f) << "surfel " << j;
    EXPECT_GT(dot(emc.normals[j], emc.positions[j]), 0.0f) << "surfel " << j << " faces inwards";
    ++j;
  }
  EXPECT_GT(lines, 100u);
  EXPECT_EQ(j, emc.positions.size());
}

TEST(GenerateSurfaceSlot, BuildsTheObjectAtTheOffsetLevel) {
  resetScene();
  Voxmend_DialogImpl dialog;
  {
    LogCapture log;
    SignalCounter counter;
    dialog.GenerateSurfacePushButton->click();  // no grid
    EXPECT_TRUE(log.allLines().isEmpty());
    EXPECT_EQ(Scene::getInstance()->getNofObjects(), 0);
  }
  dialog.releaseGrid();
  seam(dialog).octree = fieldgrid::make(4, fieldgrid::sphere(0.5f)).release();

  struct Case {
    const char* text;
    const char* shownAfter;
    float radius;
  };
  const Case cases[] = {{"0.0", "0.0", 0.5f}, {"0.125", "0.125", 0.625f}, {"abc", "0.0", 0.5f}};
  int objects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dialog.IsoValueLineEdit->setText(c.text);
    LogCapture log;
    SignalCounter counter;
    dialog.GenerateSurfacePushButton->click();
    EXPECT_EQ(dialog.IsoValueLineEdit->text(), c.shownAfter);
    EXPECT_EQ(log.debugLines(), (QStringList{"", "Elliptical Marching Cubes", ""}));
    ASSERT_EQ(Scene::getInstance()->getNofObjects(), ++objects);
    Object* made = Scene::getInstance()->getActiveObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->getName().startsWith("Elliptical Marching Cubes"));
    SurfelCollection* col = made->getSurfelCollection();
    EXPECT_EQ(col->getPropertyDescriptor() & 0x803, 0x803);
    ASSERT_GT(col->getNofSurfels(), 100);
    for (int i = 0; i < col->getNofSurfels(); ++i) {
      const SurfelInterface* s = col->getSurfel(i);
      EXPECT_NEAR(s->getPosition().getLength(), c.radius, 0.02f);
      EXPECT_GT(s->getAxisOne().getLength(), 0.0f);
    }
    EXPECT_EQ(counter.order, (std::vector<QString>{"added", "modified", "render"}));
  }
  resetScene();
}

}  // namespace
