/*
 * Drives the preprocessing dialog as a user would, through its buttons, text fields, spin boxes,
 * check box and slider, and then inspects what happened to the active object's surfels. The clicks
 * act on the shared Scene singleton, so the fixture resets it around each test, and an object has
 * to be added before the helpers that read surfels are called. Besides geometry and MARKED flags,
 * the tests pin down the order of the scene's two signals, the lines logged and the state of the
 * wait cursor. A signal counter or log capture is created just before the clicks it is meant to
 * observe.
 */
#include "dialog/Voxmend_DialogImpl.h"
#include "preprocessing/bilateralsmoother.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The two orders in which a handler may notify. Center of Mass is the operation here that sends
// render first; the other notifying buttons send modified first.
const std::vector<QString> modifiedThenRender = {"modified", "render"};
const std::vector<QString> renderThenModified = {"render", "modified"};

// Calls straight through the active object without a check, so a cloud must have been added first.
// Tests that run without an active object must not use this helper or the two below.
SurfelCollection* active() { return Scene::getInstance()->getActiveObject()->getSurfelCollection(); }

// Takes a copy in walk order, so a snapshot stays valid after later clicks change or remove
// surfels. Comparing it by index with the source cloud relies on the collection keeping insertion
// order.
shapes::Cloud activeCloud() {
  shapes::Cloud c;
  SurfelCollection* s = active();
  // The walk position lives in the collection, since getNextSurfel() takes no argument. Don't
  // start a second walk over the same collection inside this loop.
  for (SurfelInterface* p = s->getFirstSurfel(); p; p = s->getNextSurfel()) {
    c.positions.push_back(p->getPosition());
    c.normals.push_back(p->getNormal());
  }
  return c;
}

// Uses 1 and 0 rather than raw flag bits, so the result can be compared with an expected vector or
// summed to count the marked surfels.
std::vector<char> markedFlags() {
  std::vector<char> out;
  SurfelCollection* s = active();
  for (SurfelInterface* p = s->getFirstSurfel(); p; p = s->getNextSurfel())
    out.push_back(p->isFlagOn(SurfelInterface::MARKED) ? 1 : 0);
  return out;
}

// A sphere with a flipped cap around (1, -1, 0), where no seed lies.
shapes::Cloud sphereWithFlippedCap(std::vector<char>& cap) {
  shapes::Cloud c = shapes::sphere(1500, 0.1f);
  // Dividing by the square root of 2 gives the axis unit length, so the dot product with a unit
  // normal is the cosine of the angle between them. The 0.9 limit then selects normals within
  // about 26 degrees of the axis, roughly 5% of a sphere's area.
  const Vector3D axis = Vector3D(1, -1, 0) / std::sqrt(2.0f);
  cap.assign(c.size(), 0);
  for (size_t i = 0; i < c.size(); ++i)
    if (Vector3D::dotProduct(c.normals[i], axis) > 0.9f) {
      c.normals[i] = -c.normals[i];
      cap[i] = 1;
    }
  return c;
}

// The test framework builds a new fixture per test, so widget settings don't carry over from one
// test to the next, though they do persist between clicks inside a test. The dialog is constructed
// before SetUp and destroyed after TearDown, so both resets happen while it is alive.
class PreprocessingDialog : public ::testing::Test {
protected:
  void SetUp() override { resetScene(); }
  void TearDown() override { resetScene(); }
  Voxmend_DialogImpl dialog;
};

}  // namespace

// A bad text in either line edit becomes "1.0" and the other is still read.
TEST_F(PreprocessingDialog, SmoothMovesPositionsKeepsNormalsAndResetsBadText) {
  struct Case {
    const char* influence;
    const char* spatial;
    const char* influenceShown;
    const char* spatialShown;
    float sigmaI, sigmaS;
  };
  const Case cases[] = {
      {"3.0", "abc", "3.0", "1.0", 3.0f, 1.0f},
      {"", "2.5", "1.0", "2.5", 1.0f, 2.5f},
      {"x", "y", "1.0", "1.0", 1.0f, 1.0f},
  };
  shapes::Cloud c = shapes::sphere(1200, 0.1f);
  shapes::addNormalNoise(c, 0.001f, 4);
  for (const Case& k : cases) {
    // Each case must start from the same noisy cloud; smoothing the previous case's output would
    // no longer match the reference.
    resetScene();
    addCloud("noisy", c.positions, c.normals);
    dialog.InfluenceSigmaLineEdit->setText(k.influence);
    dialog.SpatialSigmaLineEdit->setText(k.spatial);
    SignalCounter counter;
    dialog.BilateralSmoothingPushButton->click();

    EXPECT_EQ(dialog.InfluenceSigmaLineEdit->text(), k.influenceShown);
    EXPECT_EQ(dialog.SpatialSigmaLineEdit->text(), k.spatialShown);
    EXPECT_EQ(counter.order, modifiedThenRender);
    // The expected positions come from running the smoother directly with the sigmas the dialog
    // should have parsed. For "3.0" and "abc" that is 3.0 and 1.0. The comparison is exact, so the
    // dialog has to pass the same input in the same order.
    BilateralSmoother reference;
    reference.smooth(c.positions, c.normals, k.sigmaI, k.sigmaS);
    const shapes::Cloud after = activeCloud();
    EXPECT_EQ(after.normals, c.normals);
    EXPECT_EQ(after.positions, reference.getSmoothedPositions()) << k.influence << " / " << k.spatial;
    // Guards against a pass in which neither the dialog nor the reference moved anything.
    EXPECT_NE(after.positions, c.positions);
  }
}

// One counter spans both situations: first no active object, then an active object with no
// surfels.
TEST_F(PreprocessingDialog, SmoothWithoutSurfelsSendsNothing) {
  SignalCounter counter;
  dialog.BilateralSmoothingPushButton->click();
  addCloud("empty", {}, {});
  dialog.BilateralSmoothingPushButton->click();
  EXPECT_TRUE(counter.order.empty());
}

// The count check is strict: with 50 neighbours requested, 50 surfels are refused and 51 are
// accepted, as a surfel doesn't count as its own neighbour.
TEST_F(PreprocessingDialog, SmoothNormalsNeedsMoreSurfelsThanNeighbours) {
  // Points on the plane z = 0.5 x with wrong normals.
  shapes::Random rnd(5);
  std::vector<Vector3D> p;
  for (int i = 0; i < 51; ++i) {
    const float x = static_cast<float>(rnd.uniform()), y = static_cast<float>(rnd.uniform());
    p.push_back(Vector3D(x, y, 0.5f * x));
  }
  const std::vector<Vector3D> wrong(p.size(), Vector3D(1, 0, 0));
  dialog.SmoothNormalsSpinBox->setValue(50);

  // Leaves out the last point to land exactly on the refused count.
  addCloud("fifty", std::vector<Vector3D>(p.begin(), p.end() - 1), std::vector<Vector3D>(50, Vector3D(1, 0, 0)));
  {
    SignalCounter counter;
    dialog.SmoothNormalsPushButton->click();
    EXPECT_TRUE(counter.order.empty());
    EXPECT_EQ(activeCloud().normals, std::vector<Vector3D>(50, Vector3D(1, 0, 0)));
  }
  addCloud("fifty-one", p, wrong);
  SignalCounter counter;
  dialog.SmoothNormalsPushButton->click();
  EXPECT_EQ(counter.order, modifiedThenRender);
  // The plane z = 0.5 x has the normal (-0.5, 0, 1), whose length is sqrt(0.25 + 1) = sqrt(1.25).
  // The wrong normal (1, 0, 0) gives a dot product of about -0.45 with it, so an untouched surfel
  // fails the 0.999 limit below. The absolute value is used there because either side of the plane
  // is an acceptable orientation.
  const Vector3D truth = Vector3D(-0.5f, 0, 1) / std::sqrt(1.25f);
  const shapes::Cloud after = activeCloud();
  ASSERT_EQ(after.size(), 51u);
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_GT(std::fabs(Vector3D::dotProduct(after.normals[i], truth)), 0.999f) << "surfel " << i;
  EXPECT_EQ(after.positions, p);
}

// Negating a float is exact, so normals can be compared with == even after several flips.
TEST_F(PreprocessingDialog, FlipsNegateAllOrOnlyMarkedNormals) {
  const shapes::Cloud c = shapes::sphere(40, 2.0f);
  addCloud("ball", c.positions, c.normals);
  for (int i : {3, 4, 17}) active()->getSurfel(i)->setFlagOn(SurfelInterface::MARKED, true);

  SignalCounter counter;
  dialog.FlipSelectedNormalsPushButton->click();
  shapes::Cloud after = activeCloud();
  for (size_t i = 0; i < c.size(); ++i) {
    const bool marked = i == 3 || i == 4 || i == 17;
    EXPECT_EQ(after.normals[i], marked ? -c.normals[i] : c.normals[i]) << "surfel " << i;
  }
  // Flipping must leave the marks in place, because the later Flip Selected click relies on the
  // same three surfels still being marked.
  EXPECT_EQ(markedFlags()[3], 1);

  dialog.FlipAllNormalsPushButton->click();
  after = activeCloud();
  // Marked normals have now been negated twice and are back to their start, while the others have
  // been negated once.
  for (size_t i = 0; i < c.size(); ++i) {
    const bool marked = i == 3 || i == 4 || i == 17;
    EXPECT_EQ(after.normals[i], marked ? c.normals[i] : -c.normals[i]) << "surfel " << i;
  }
  dialog.FlipAllNormalsPushButton->click();
  dialog.FlipSelectedNormalsPushButton->click();
  EXPECT_EQ(activeCloud().normals, c.normals);

  for (int i : {3, 4, 17}) active()->getSurfel(i)->setFlagOn(SurfelInterface::MARKED, false);
  dialog.FlipSelectedNormalsPushButton->click();
  EXPECT_EQ(activeCloud().normals, c.normals);
  // Five clicks were made, and the last one found no marked surfel. It still counts as a pair,
  // since Flip Selected notifies whether or not it changed anything.
  std::vector<QString> fivePairs;
  for (int i = 0; i < 5; ++i) fivePairs.insert(fivePairs.end(), modifiedThenRender.begin(), modifiedThenRender.end());
  EXPECT_EQ(counter.order, fivePairs);
}

// Bilateral smoothing is missing from this table because SmoothWithoutSurfelsSendsNothing covers
// it without an object.
TEST_F(PreprocessingDialog, WithoutActiveObjectOnlyTheSignalsAreSent) {
  struct Case {
    const char* name;
    QPushButton* button;
    std::vector<QString> order;
  };
  const Case cases[] = {
      {"Smooth Normals", dialog.SmoothNormalsPushButton, modifiedThenRender},
      {"Flip All Normals", dialog.FlipAllNormalsPushButton, modifiedThenRender},
      {"Flip Selected Normals", dialog.FlipSelectedNormalsPushButton, modifiedThenRender},
      {"Center of Mass", dialog.CenterOfMassPushButton, renderThenModified},
      {"Remove Corrupt Surfels", dialog.RemoveCorruptSurfelsPushButton, modifiedThenRender},
      {"Remove Selected", dialog.CenterOfMassRemovePushButton, {}},
      {"Remove Classified", dialog.RemoveClassifiedPushButton, {}},
      {"Classify", dialog.ClassifyPushButton, {}},
  };
  for (const Case& c : cases) {
    SignalCounter counter;
    LogCapture log;
    c.button->click();
    EXPECT_EQ(counter.order, c.order) << c.name;
    EXPECT_TRUE(log.warningLines().isEmpty()) << c.name;
    // A leftover override cursor would mean that a handler returned early without restoring the
    // one it had set.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.name;
  }
}

// An active object without surfels: the operations that count surfels first
// (or need neighbours) send nothing; the walks find nothing and still notify.
TEST_F(PreprocessingDialog, EmptyObjectChangesNothing) {
  struct Case {
    const char* name;
    QPushButton* button;
    std::vector<QString> order;
  };
  const Case cases[] = {
      {"Smooth", dialog.BilateralSmoothingPushButton, {}},
      {"Smooth Normals", dialog.SmoothNormalsPushButton, {}},
      {"Flip All Normals", dialog.FlipAllNormalsPushButton, modifiedThenRender},
      {"Flip Selected Normals", dialog.FlipSelectedNormalsPushButton, modifiedThenRender},
      {"Center of Mass", dialog.CenterOfMassPushButton, {}},
      {"Remove Corrupt Surfels", dialog.RemoveCorruptSurfelsPushButton, modifiedThenRender},
      {"Classify", dialog.ClassifyPushButton, {}},
  };
  for (const Case& c : cases) {
    resetScene();
    addCloud("empty", {}, {});
    // Clears the bit beforehand, so that finding it set after the click can be put down to the
    // handler.
    active()->setPropertyDescriptor(SurfelInterface::FLAGS, false);
    SignalCounter counter;
    LogCapture log;
    c.button->click();
    EXPECT_EQ(counter.order, c.order) << c.name;
    EXPECT_TRUE(log.allLines().isEmpty()) << c.name;
    EXPECT_EQ(active()->getNofSurfels(), 0) << c.name;
    // Only Classify sets the flags bit before it counts the surfels.
    EXPECT_EQ((active()->getPropertyDescriptor() & SurfelInterface::FLAGS) != 0, c.button == dialog.ClassifyPushButton)
        << c.name;
  }
}

TEST_F(PreprocessingDialog, OutliersAreMarkedThenRemovedByEitherButton) {
  for (bool classifiedButton : {false, true}) {
    shapes::Cloud c = shapes::sphere(1000, 0.1f);
    // These points lie about 0.30, 0.27 and 0.35 from the origin, against a sphere radius of 0.1,
    // so they are far from their nearest neighbours.
    const std::vector<Vector3D> far = {Vector3D(0.3f, 0, 0), Vector3D(0, -0.25f, 0.1f), Vector3D(0.2f, 0.2f, 0.2f)};
    // Inserting in the middle puts the outliers at indices 500 to 502, with ordinary surfels on
    // both sides. Marking or removing by a shifted index would then show up.
    c.positions.insert(c.positions.begin() + 500, far.begin(), far.end());
    c.normals.insert(c.normals.begin() + 500, far.begin(), far.end());
    addCloud("outliers", c.positions, c.normals);
    active()->setPropertyDescriptor(SurfelInterface::FLAGS, false);
    dialog.CoMToleranceLineEdit->setText("5.0");

    SignalCounter counter;
    dialog.CenterOfMassPushButton->click();
    EXPECT_EQ(counter.order, renderThenModified);
    EXPECT_NE(active()->getPropertyDescriptor() & SurfelInterface::FLAGS, 0);
    const std::vector<char> marked = markedFlags();
    for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(marked[i], i >= 500 && i < 503 ? 1 : 0) << "surfel " << i;

    (classifiedButton ? dialog.RemoveClassifiedPushButton : dialog.CenterOfMassRemovePushButton)->click();
    // Both remove buttons act on the MARKED flags left by the Center of Mass click, so that click
    // has to come first. The size and radius checks together show that exactly the three outliers
    // went.
    const shapes::Cloud after = activeCloud();
    EXPECT_EQ(after.size(), 1000u);
    for (const Vector3D& p : after.positions) ASSERT_NEAR(p.getLength(), 0.1f, 1e-5f);
  }
}

// The three tolerances run from marking everything, through marking some, to marking nothing. The
// last step shows that a click also clears marks set by an earlier one instead of just adding new
// ones.
TEST_F(PreprocessingDialog, CenterOfMassRewritesEveryFlag) {
  shapes::Cloud c = shapes::planeGrid(10, 10, 0.01f);
  shapes::addNormalNoise(c, 0.002f, 8);
  addCloud("grid", c.positions, c.normals);
  dialog.CoMNumberOfNeighborsSpinBox->setValue(10);

  dialog.CoMToleranceLineEdit->setText("0");
  dialog.CenterOfMassPushButton->click();
  EXPECT_EQ(markedFlags(), std::vector<char>(100, 1));

  // Unreadable text falls back to 1.0, which is also the tolerance used for this click, so the
  // count lands strictly between the two extremes.
  dialog.CoMToleranceLineEdit->setText("not a number");
  dialog.CenterOfMassPushButton->click();
  EXPECT_EQ(dialog.CoMToleranceLineEdit->text(), "1.0");
  const std::vector<char> atOne = markedFlags();
  int some = 0;
  for (char f : atOne) some += f;
  EXPECT_GT(some, 0);
  EXPECT_LT(some, 100);

  dialog.CoMToleranceLineEdit->setText("1000");
  dialog.CenterOfMassPushButton->click();
  EXPECT_EQ(markedFlags(), std::vector<char>(100, 0));

  // Fewer surfels than neighbours: nothing changes, nothing is sent.
  const shapes::Cloud few = shapes::planeGrid(7, 7, 0.01f);
  addCloud("few", few.positions, few.normals);
  dialog.CoMToleranceLineEdit->setText("0");
  // The grid has 7 x 7 = 49 surfels. Asking for 50 neighbours is refused, while 49 is accepted
  // below, so equality is enough here, unlike in Smooth Normals. Tolerance 0 would mark surfels if
  // the operation ran, which is why flags still at zero prove that it didn't.
  dialog.CoMNumberOfNeighborsSpinBox->setValue(50);
  SignalCounter counter;
  dialog.CenterOfMassPushButton->click();
  EXPECT_TRUE(counter.order.empty());
  EXPECT_EQ(markedFlags(), std::vector<char>(49, 0));
  dialog.CoMNumberOfNeighborsSpinBox->setValue(49);
  dialog.CenterOfMassPushButton->click();
  EXPECT_EQ(markedFlags(), std::vector<char>(49, 1));
}

TEST_F(PreprocessingDialog, RemoveCorruptSurfelsThroughTheDialog) {
  const shapes::Cloud c = shapes::sphere(20);
  addCloud("ball", c.positions, c.normals);
  // A zero radius is what makes a surfel corrupt here. The indices cover the first, two adjacent
  // and the last surfel, the places where removing during a walk can easily skip an element or run
  // past the end. That leaves 20 - 4 = 16.
  for (int i : {0, 7, 8, 19}) active()->getSurfel(i)->setRadius(0.0f);
  SignalCounter counter;
  dialog.RemoveCorruptSurfelsPushButton->click();
  EXPECT_EQ(counter.order, modifiedThenRender);
  EXPECT_EQ(active()->getNofSurfels(), 16);
  for (SurfelInterface* s = active()->getFirstSurfel(); s; s = active()->getNextSurfel()) EXPECT_NE(s->getRadius(), 0.0f);
}

TEST_F(PreprocessingDialog, ClassifyMarksFlippedCapAndFlipSelectedRepairsIt) {
  std::vector<char> cap;
  const shapes::Cloud c = sphereWithFlippedCap(cap);
  int capSize = 0;
  for (char f : cap) capSize += f;
  // Without a cap of some size, the comparison of flags below would prove very little.
  ASSERT_GT(capSize, 20);
  addCloud("flipped", c.positions, c.normals);

  LogCapture log;
  SignalCounter counter;
  dialog.ClassifyPushButton->click();
  EXPECT_EQ(markedFlags(), cap);
  // The number logged is the count of marked surfels. The surfels themselves stay in the
  // collection, as the equal length of the flag vector above and the unchanged normals below show.
  EXPECT_EQ(log.debugLines(), QStringList({QString("Surfels deleted: %1").arg(capSize)}));
  EXPECT_EQ(counter.order, modifiedThenRender);
  EXPECT_EQ(activeCloud().normals, c.normals);

  dialog.FlipSelectedNormalsPushButton->click();
  log.clear();
  dialog.ClassifyPushButton->click();
  EXPECT_EQ(log.debugLines(), QStringList({"Surfels deleted: 0"}));
  // Flip Selected keeps the marks, so zeros here mean that the second Classify cleared them
  // itself.
  EXPECT_EQ(markedFlags(), std::vector<char>(c.size(), 0));
}

TEST_F(PreprocessingDialog, ClassifyWithAdditionalSeedsWritesOnePerPlane) {
  const shapes::Cloud c = shapes::sphere(600);
  addCloud("ball", c.positions, c.normals);
  dialog.AdditionalStartingSurfelsCheckBox->setChecked(true);
  dialog.NumberOfPlanesSpinBox->setValue(100);
  LogCapture log;
  dialog.ClassifyPushButton->click();
  QStringList expected;
  // With additional seeds switched on, one "on" line is logged per plane, ahead of the closing
  // count.
  for (int i = 0; i < 100; ++i) expected << "on";
  expected << "Surfels deleted: 0";
  EXPECT_EQ(log.debugLines(), expected);
}

TEST_F(PreprocessingDialog, ClassifyLeavesFiveSurfelsAlone) {
  const shapes::Cloud c = shapes::sphere(5);
  addCloud("five", c.positions, std::vector<Vector3D>(5, Vector3D(0, 0, -1)));
  // The mark set by hand acts as a probe: it survives only if Classify returns before rewriting
  // the flags.
  active()->getSurfel(2)->setFlagOn(SurfelInterface::MARKED, true);
  SignalCounter counter;
  LogCapture log;
  dialog.ClassifyPushButton->click();
  EXPECT_TRUE(counter.order.empty());
  EXPECT_TRUE(log.allLines().isEmpty());
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(markedFlags(), (std::vector<char>{0, 0, 1, 0, 0}));
}

TEST_F(PreprocessingDialog, ToleranceSliderAndLineEditMirrorEachOther) {
  QSlider* slider = dialog.ToleranceValueSlider;
  QLineEdit* edit = dialog.ToleranceValueLineEdit;
  struct Moved {
    int value;
    const char* text;
  };
  for (const Moved& m : {Moved{250, "0.25"}, Moved{1500, "1.5"}, Moved{1000, "1"}, Moved{1, "0.001"}, Moved{2000, "2"}}) {
    // setValue() doesn't emit sliderMoved, so the signal is emitted directly to imitate a drag.
    // Emitting it doesn't move the slider, so the value checked below has to be set by the dialog.
    // One step is 0.001, so 250 becomes "0.25".
    emit slider->sliderMoved(m.value);
    EXPECT_EQ(edit->text(), m.text);
    EXPECT_EQ(slider->value(), m.value) << m.text;
  }
  // Every slider position survives the round trip through its text.
  for (int v = 1; v <= 2000; ++v) {
    emit slider->sliderMoved(v);
    ASSERT_EQ(slider->value(), v) << edit->text().toStdString();
  }

  struct Typed {
    const char* text;
    const char* shown;
    int slider;
  };
  // Values from 0 to 2 are accepted, both ends included; anything else becomes "1.0" and 1000.
  // Accepted text stays as typed even when the slider can't show it exactly: "1.2345" is 1234.5
  // steps and lands on 1234, while "0" and "0.0005" end up on the lowest position, 1.
  for (const Typed& t : {Typed{"3", "1.0", 1000}, Typed{"0.0005", "0.0005", 1}, Typed{"", "1.0", 1000},
                         Typed{"-0.1", "1.0", 1000}, Typed{"1.2345", "1.2345", 1234}, Typed{"x", "1.0", 1000},
                         Typed{"0", "0", 1}, Typed{"2", "2", 2000}}) {
    // No case expects 500, so a slider that failed to follow the text can't pass by accident.
    slider->setValue(500);
    edit->setText(t.text);
    EXPECT_EQ(edit->text(), t.shown) << "typed '" << t.text << "'";
    EXPECT_EQ(slider->value(), t.slider) << "typed '" << t.text << "'";
  }
}

// The host is notified while the wait cursor is still up, and the cursor is
// gone once the slot returns.
TEST_F(PreprocessingDialog, SignalsComeUnderTheWaitCursor) {
  const shapes::Cloud c = shapes::sphere(300);
  addCloud("ball", c.positions, c.normals);
  dialog.SmoothNormalsSpinBox->setValue(10);
  std::vector<bool> waiting;
  // Runs inside the emitting call, so it sees the cursor as it is at the moment of notification.
  auto record = [&waiting] {
    const QCursor* cursor = QApplication::overrideCursor();
    waiting.push_back(cursor && cursor->shape() == Qt::WaitCursor);
  };
  const QMetaObject::Connection a = QObject::connect(Scene::getInstance(), &Scene::renderFrame, record);
  const QMetaObject::Connection b = QObject::connect(Scene::getInstance(), &Scene::objectModified, record);
  for (QPushButton* button : {dialog.BilateralSmoothingPushButton, dialog.SmoothNormalsPushButton,
                              dialog.FlipAllNormalsPushButton, dialog.FlipSelectedNormalsPushButton,
                              dialog.CenterOfMassPushButton, dialog.RemoveCorruptSurfelsPushButton,
                              dialog.ClassifyPushButton}) {
    waiting.clear();
    button->click();
    // The length matters as well as the values: each click must send exactly two signals, both
    // under the wait cursor.
    EXPECT_EQ(waiting, std::vector<bool>(2, true)) << button->objectName().toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << button->objectName().toStdString();
  }
  // The lambda holds a reference to the local vector, while the Scene singleton outlives this
  // test, so both connections must be cut before returning. The loop uses EXPECT rather than
  // ASSERT, which would return early and skip this.
  QObject::disconnect(a);
  QObject::disconnect(b);
}
