/*
 * Runs the MLS projection as a user would, by setting the dialog's widgets and clicking its
 * button, then reads the active object's surfels back and compares them with the input cloud. The
 * dialog is handed no cloud: it works on the scene singleton, which the tests share. So each test
 * resets the scene before adding a cloud, and again at its end. The clouds are spheres around the
 * origin or a quartic patch, so the right answer is known from geometry.
 */
#include "dialog/Voxmend_DialogImpl.h"
#include "quarticpatch.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Parallel arrays: index i is the same surfel in both, in the collection's order, which the tests
// take to be the order of the input cloud.
struct Surfels {
  std::vector<Vector3D> positions, normals;
};

// The walk's position is kept by the collection, not by the caller, so two walks over one
// collection must not be interleaved. An active object must exist.
Surfels activeSurfels() {
  Surfels s;
  SurfelCollection* c = Scene::getInstance()->getActiveObject()->getSurfelCollection();
  for (SurfelInterface* p = c->getFirstSurfel(); p; p = c->getNextSurfel()) {
    s.positions.push_back(p->getPosition());
    s.normals.push_back(p->getNormal());
  }
  return s;
}

// Distances are measured from the origin, so this suits only spheres centred there, and the list
// must not be empty because the sum is divided by its size.
float rmsSphereDistance(const std::vector<Vector3D>& points, float radius) {
  double sum = 0.0;
  for (const Vector3D& p : points) sum += (p.getLength() - radius) * (p.getLength() - radius);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(points.size())));
}

// The noise grows with the radius, 0.0016 for radius 0.1 and 0.016 for radius 1, so bounds
// relative to the radius mean the same at either size.
shapes::Cloud noisySphere(int n, float radius) {
  shapes::Cloud c = shapes::sphere(n, radius);
  shapes::addNormalNoise(c, 0.016f * radius, 3);
  return c;
}

}  // namespace

TEST(MLSDialog, ProjectionMovesTheActiveObjectOntoItsSurface) {
  resetScene();
  const float radius = 0.1f;
  const shapes::Cloud cloud = noisySphere(1500, radius);
  addCloud("sphere", cloud.positions, cloud.normals);
  Voxmend_DialogImpl dialog;
  LogCapture log;
  SignalCounter counter;
  // The host is told while the wait cursor is still up, with geometryChanged false.
  std::vector<int> cursorAtSignal;
  std::vector<bool> geometryChanged;
  // The lambda runs inside click(), while the projection is still in progress, which is what lets
  // it see the cursor. It holds references to locals and the scene outlives them, hence the
  // disconnect below.
  const QMetaObject::Connection watch =
      QObject::connect(Scene::getInstance(), &Scene::objectModified, [&](bool changed) {
        const QCursor* cursor = QApplication::overrideCursor();
        cursorAtSignal.push_back(cursor ? static_cast<int>(cursor->shape()) : -1);
        geometryChanged.push_back(changed);
      });
  dialog.MLSProjectionPushButton->click();
  QObject::disconnect(watch);
  // Comparing whole vectors also checks the count: a second signal would fail here even if its
  // cursor and flag were right.
  EXPECT_EQ(cursorAtSignal, std::vector<int>{Qt::WaitCursor});
  EXPECT_EQ(geometryChanged, std::vector<bool>{false});

  const Surfels after = activeSurfels();
  ASSERT_EQ(after.positions.size(), cloud.size());
  const float before = rmsSphereDistance(cloud.positions, radius);
  EXPECT_LT(rmsSphereDistance(after.positions, radius), 0.6f * before);
  // Normals from noisy input: close on average, none far off.
  double meanAngle = 0.0, worstAngle = 0.0;
  for (size_t i = 0; i < after.normals.size(); ++i) {
    ASSERT_NEAR(after.normals[i].getLength(), 1.0f, 1e-5f) << "surfel " << i;
    // On a sphere around the origin the true normal at a point is its own direction. With both
    // vectors of unit length the dot product is the cosine, capped at 1 because rounding above it
    // would make acos return NaN.
    const Vector3D truth = after.positions[i] / after.positions[i].getLength();
    const double angle = std::acos(std::min(1.0f, Vector3D::dotProduct(after.normals[i], truth))) * 180.0 / M_PI;
    meanAngle += angle / static_cast<double>(after.normals.size());
    worstAngle = std::max(worstAngle, angle);
  }
  EXPECT_LT(meanAngle, 6.0);
  EXPECT_LT(worstAngle, 20.0);
  EXPECT_EQ(counter.order, (std::vector<QString>{"modified", "render"}));
  EXPECT_TRUE(log.allLines().isEmpty()) << log.allLines().join("\n").toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  resetScene();
}

// The bound is strict: with k = 40, 80 surfels are refused and 81 accepted. The k = 15 rows show
// that it follows the spin box, since 40 surfels are enough there and 30 are not.
TEST(MLSDialog, RunsOnlyWithMoreThanTwiceAsManySurfelsAsNeighbours) {
  struct Case {
    const char* name;
    int surfels;  // 0: no active object
    int k;
    bool runs;
  };
  const Case cases[] = {
      {"no active object", 0, 40, false},
      {"80 surfels, k = 40", 80, 40, false},
      {"81 surfels, k = 40", 81, 40, true},
      {"40 surfels, k = 15", 40, 15, true},
      {"30 surfels, k = 15", 30, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetScene();
    shapes::Cloud cloud = noisySphere(c.surfels, 1.0f);
    if (c.surfels > 0) addCloud("cloud", cloud.positions, cloud.normals);
    Voxmend_DialogImpl dialog;
    dialog.MLSnofNeighboursSpinBox->setValue(c.k);
    SignalCounter counter;
    dialog.MLSProjectionPushButton->click();
    EXPECT_EQ(counter.objectModified, c.runs ? 1 : 0);
    EXPECT_EQ(counter.renderFrame, c.runs ? 1 : 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Without an active object there is no collection for activeSurfels to walk.
    if (c.surfels == 0) continue;
    const Surfels after = activeSurfels();
    bool changed = false;
    // One differing position or normal counts as a change, so a refused click must leave every
    // surfel exactly as it was.
    for (size_t i = 0; i < cloud.size(); ++i)
      changed = changed || after.positions[i] != cloud.positions[i] || after.normals[i] != cloud.normals[i];
    EXPECT_EQ(changed, c.runs);
  }
  resetScene();
}

// With adjustment off, normals must come back bit for bit, including their length of 2, while the
// positions still move.
TEST(MLSDialog, NormalsAreTouchedOnlyWhenAdjusting) {
  struct Case {
    bool recalculate;
    bool approximation;
  };
  const Case cases[] = {{true, false}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "recalculate " << c.recalculate << ", approximation " << c.approximation);
    resetScene();
    shapes::Cloud cloud = noisySphere(600, 1.0f);
    for (Vector3D& n : cloud.normals) n = n * 2.0f;  // stored normals need not be unit
    addCloud("cloud", cloud.positions, cloud.normals);
    Voxmend_DialogImpl dialog;
    dialog.MLSnofNeighboursSpinBox->setValue(20);
    dialog.MLSRecalculateNormalsCheckBox->setChecked(c.recalculate);
    dialog.MLSApproximationCheckBox->setChecked(c.approximation);
    dialog.MLSAdjustNormalsCheckBox->setChecked(false);
    dialog.MLSProjectionPushButton->click();
    const Surfels after = activeSurfels();
    double moved = 0.0;
    for (size_t i = 0; i < cloud.size(); ++i) {
      ASSERT_EQ(after.normals[i], cloud.normals[i]) << "surfel " << i;
      const Vector3D step = after.positions[i] - cloud.positions[i];
      moved += step.getLength();
      // Without recalculation every surfel moves along its stored normal.
      if (!c.recalculate) {
        // The cross product vanishes when the step is parallel to the normal, whichever way along
        // it the surfel went.
        ASSERT_NEAR(Vector3D::crossProduct(step, cloud.normals[i]).getLength(), 0.0f, 1e-6f) << "surfel " << i;
      }
    }
    // Guards against a projection that does nothing, which would pass the checks above.
    EXPECT_GT(moved / cloud.size(), 0.003);
  }
  resetScene();
}

TEST(MLSDialog, DegreeSelectorChoosesTheFittedPolynomial) {
  resetScene();
  Voxmend_DialogImpl dialog;
  QComboBox* combo = dialog.MLSPolynomialFilterComboBox;
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "3rd Degree Polynomial");
  EXPECT_EQ(combo->itemText(1), "4th Degree Polynomial");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(seam(dialog).polynomialDegree, 3);

  struct Step {
    const char* text;
    int degree;
  };
  // Order matters, as an unknown text must keep the degree set before it. The lower-case "4th
  // degree polynomial" follows a 3, so a match that ignored case would show up as 4.
  const Step steps[] = {{"4th Degree Polynomial", 4}, {"5th Degree Polynomial", 4}, {"", 4},
                        {"3rd Degree Polynomial", 3}, {"4th degree polynomial", 3}, {"4th Degree Polynomial", 4}};
  for (const Step& s : steps) {
    // Emitted by hand because textActivated reports user choices, not programmatic changes, and
    // because some of these texts are not in the list.
    emit combo->textActivated(s.text);
    EXPECT_EQ(seam(dialog).polynomialDegree, s.degree) << "after \"" << s.text << "\"";
  }

  // z = 4 x^4: only the quartic reproduces it and leaves the surfels in place.
  const shapes::Cloud cloud = quarticPatch();
  dialog.MLSRecalculateNormalsCheckBox->setChecked(false);
  dialog.MLSAdjustNormalsCheckBox->setChecked(false);
  for (const char* text : {"4th Degree Polynomial", "3rd Degree Polynomial"}) {
    SCOPED_TRACE(text);
    // The previous pass moved the surfels, so each degree starts again from the untouched patch.
    resetScene();
    addCloud("quartic", cloud.positions, cloud.normals);
    emit combo->textActivated(text);
    dialog.MLSProjectionPushButton->click();
    const Surfels after = activeSurfels();
    double largest = 0.0;
    for (size_t i = 0; i < cloud.size(); ++i)
      largest = std::max(largest, double((after.positions[i] - cloud.positions[i]).getLength()));
    // The two bounds lie a factor of 50 apart, so a fit of the wrong degree cannot satisfy the
    // other's check.
    if (seam(dialog).polynomialDegree == 4) {
      EXPECT_LT(largest, 2e-5);
    } else {
      EXPECT_GT(largest, 1e-3);
    }
  }
  resetScene();
}
