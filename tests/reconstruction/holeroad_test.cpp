// A sphere cloud with its cap removed goes through the dialog's whole road:
// grid, hole rims, expansion, hole filling, then the three reconstructions.
// The outputs must close over the filled cap and face outwards.
#include "dialog/Voxmend_DialogImpl.h"
#include "distancefield/narrowband.h"
#include "reconstruction/fieldqueries.h"
#include "reconstruction/marchingcubes.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr float Radius = 20.0f;
constexpr float CapHeight = 0.9f;  // points with normal z above this are missing

struct Mesh {
  std::vector<std::array<Vector3D, 3>> triangles;
  int openEdges = 0;
  int inward = 0;
};

// Welds vertices by their text, as any reader of the file would.
bool readMesh(const QString& name, Mesh& mesh) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return false;
  std::map<std::pair<QByteArray, QByteArray>, int> directed;
  while (!f.atEnd()) {
    const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
    if (parts.size() != 9) return false;
    QByteArray key[3];
    std::array<Vector3D, 3> v;
    for (int i = 0; i < 3; ++i) {
      key[i] = parts[3 * i] + ' ' + parts[3 * i + 1] + ' ' + parts[3 * i + 2];
      v[i] = Vector3D(parts[3 * i].toFloat(), parts[3 * i + 1].toFloat(), parts[3 * i + 2].toFloat());
    }
    for (int i = 0; i < 3; ++i) ++directed[{key[i], key[(i + 1) % 3]}];
    const Vector3D n = Vector3D::crossProduct(v[1] - v[0], v[2] - v[0]);
    if (n.getLength() > 1e-9f && Vector3D::dotProduct(n, v[0] + v[1] + v[2]) <= 0.0f) ++mesh.inward;
    mesh.triangles.push_back(v);
  }
  for (const auto& [e, count] : directed) {
    auto back = directed.find({e.second, e.first});
    if (count != 1 || back == directed.end() || back->second != 1) ++mesh.openEdges;
  }
  return true;
}

// Over the missing cap, seen from the centre.
bool overCap(const Vector3D& p) { return p.z > CapHeight * p.getLength(); }

TEST(HoleRoad, FilledCapIsClosedInMeshSurfelsAndParticles) {
  const shapes::Cloud cloud = shapes::sphereWithHole(5000, Radius, CapHeight);
  resetScene();
  addCloud("scan", cloud.positions, cloud.normals);

  Voxmend_DialogImpl dialog;
  emit dialog.ResolutionComboBox->textActivated("64x64x64");
  dialog.NarrowBandSpinBox->setValue(5);
  dialog.CalculateGridPushButton->click();
  ASSERT_NE(seam(dialog).octree, nullptr);
  ASSERT_EQ(seam(dialog).octree->depth, 6);
  const float cell = seam(dialog).octree->cellSize[6];

  const QString before = QDir(tempDir()).filePath("before.raw");
  {
    ScriptedPrompt prompt;
    prompt.fileNames << before;
    dialog.GenerateMeshPushButton->click();
  }
  Mesh open;
  ASSERT_TRUE(readMesh(before, open));
  // Before the repair the cap is missing: the mesh has an open rim.
  EXPECT_GT(open.openEdges, 0);

  dialog.FindBoundariesPushButton->click();
  ASSERT_GT(seam(dialog).narrowBand->boundaryCount, 0);
  dialog.LargestHoleSpinBox->setValue(30);
  dialog.ExpandOcTreePushButton->click();
  dialog.NumberOfIterationsSpinBox->setValue(30);
  dialog.FillHolesPushButton->click();

  const QString after = QDir(tempDir()).filePath("after.raw");
  {
    ScriptedPrompt prompt;
    prompt.fileNames << after;
    dialog.GenerateMeshPushButton->click();
    EXPECT_TRUE(prompt.warnings.empty());
  }
  Mesh mesh;
  ASSERT_TRUE(readMesh(after, mesh));
  EXPECT_EQ(mesh.openEdges, 0);
  EXPECT_EQ(mesh.inward, 0);
  int capTriangles = 0;
  float pole = 0.0f;
  for (const auto& t : mesh.triangles) {
    if (!overCap(t[0])) continue;
    ++capTriangles;
    pole = std::max(pole, t[0].z);
    // The filled cap stays near the sphere it continues; diffusion does not
    // keep the curvature, so it bulges by a few cells at the pole.
    EXPECT_NEAR(t[0].getLength(), Radius, 5.0f * cell);
  }
  EXPECT_GT(capTriangles, 20);
  EXPECT_GT(pole, Radius - 3.0f * cell);

  // Elliptical surfels: over the cap too, facing outwards.
  dialog.IsoValueLineEdit->setText("0.0");
  dialog.GenerateSurfacePushButton->click();
  Object* surface = Scene::getInstance()->getActiveObject();
  ASSERT_NE(surface, nullptr);
  SurfelCollection* sc = surface->getSurfelCollection();
  EXPECT_GT(sc->getNofSurfels(), static_cast<int>(mesh.triangles.size()) * 9 / 10);
  int capSurfels = 0;
  for (int i = 0; i < sc->getNofSurfels(); ++i) {
    const SurfelInterface* s = sc->getSurfel(i);
    ASSERT_GT(Vector3D::dotProduct(s->getNormal(), s->getPosition()), 0.0f) << i;
    if (overCap(s->getPosition())) ++capSurfels;
  }
  EXPECT_GT(capSurfels, 20);

  // Particles: seeded over the cap too, pulled onto the zero level.
  dialog.PSTargetSizeSpinBox->setValue(1500);
  dialog.PSInitPushButton->click();
  Object* particles = Scene::getInstance()->getActiveObject();
  ASSERT_NE(particles, nullptr);
  dialog.PSNumberOfNeighborsSpinBox->setValue(10);
  dialog.PSNumberOfIterationsSpinBox->setValue(6);
  // A push longer than half the band leaves a particle where it was, not
  // projected: on a model this large the pushes must be scaled down.
  dialog.PSForceScaleLineEdit->setText("0.02");
  dialog.PSDampingLineEdit->setText("0.9");
  dialog.PSRepelPushButton->click();
  SurfelCollection* pc = particles->getSurfelCollection();
  ASSERT_GT(pc->getNofSurfels(), 1000);
  int capParticles = 0;
  float worst = 0.0f;
  for (int i = 0; i < pc->getNofSurfels(); ++i) {
    const SurfelInterface* s = pc->getSurfel(i);
    const Vector3D p = s->getPosition();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
    EXPECT_GT(Vector3D::dotProduct(s->getNormal(), p), 0.0f) << i;
    // One more projection step measures the distance to the zero level.
    Vector3D q = p, n;
    ASSERT_TRUE(projectOntoSurface(*seam(dialog).octree, q, n)) << i;
    worst = std::max(worst, (q - p).getLength());
    if (overCap(p)) ++capParticles;
  }
  EXPECT_GT(capParticles, 20);
  EXPECT_LT(worst, 0.1f * cell);
  resetScene();
}

}  // namespace
