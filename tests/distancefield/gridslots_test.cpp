/*
 * Drives the dialog's grid slots through its widgets, or by slot name, and checks the result in
 * the dialog's inner state, reached through seam(). The fixture empties the scene and builds a new
 * dialog for each test. A test then adds a cloud, chooses resolution and method, and clicks
 * Calculate before it looks at the octree, the narrow band and the slice pixmap. Two recorders
 * watch side effects: a simulation that flags its own destruction, and a message handler that
 * notes the cursor at each log line.
 */
#include "dialog/Voxmend_DialogImpl.h"

#include "distancefield/narrowband.h"
#include "distancefield/estimators.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"
#include "reconstruction/particlesimulation.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Records its own destruction.
class ProbeSimulation : public ParticleSimulation {
public:
  // The parameter hides the member of the same name, so gone(gone) binds the member reference to
  // the caller's flag. That flag has to outlive the probe, because the destructor writes through
  // it.
  ProbeSimulation(Octree* t, bool& gone) : ParticleSimulation(t, 100), gone(gone) {}
  ~ProbeSimulation() override { gone = true; }
  bool& gone;
};

class GridSlots : public ::testing::Test {
protected:
  void SetUp() override {
    resetScene();
    dialog = std::make_unique<Voxmend_DialogImpl>();
  }
  // The dialog goes before the scene is reset. Left to the unique_ptr member, it would live until
  // the fixture's destructor and so outlast the scene contents it worked on.
  void TearDown() override {
    dialog.reset();
    resetScene();
  }
  // setCurrentIndex() does not emit textActivated, which Qt sends only for a user's choice, so the
  // signal is emitted by hand. A failed ASSERT_GE leaves only this helper; the calling test runs
  // on with the old choice.
  void choose(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    emit box->textActivated(text);
  }
  void addSphere(float radius = 1.0f, int n = 400) {
    const shapes::Cloud c = shapes::sphere(n, radius);
    addCloud("sphere", c.positions, c.normals);
  }
  std::unique_ptr<Voxmend_DialogImpl> dialog;
};

// Counts by walking the whole tree, independently of the band's own list, so that the two numbers
// can be compared. visit() returns true for every cell to keep the traversal going down.
int countFinestCells(Octree& t) {
  struct Count : OctreeVisitor {
    int depth = 0, n = 0;
    bool visit(CellDescriptor& d) override {
      if (d.depth == depth && d.node->state == FinestLeaf) ++n;
      return true;
    }
  } count;
  count.depth = t.depth;
  t.traverse(count);
  return count.n;
}

}  // namespace

TEST_F(GridSlots, SelectorsSetDepthAndMethodByText) {
  EXPECT_EQ(seam(*dialog).octreeDepth, 7);
  // The number of cells along an edge is two to the depth: 16 is 2^4 and 512 is 2^9.
  const struct { const char* text; int depth; } resolutions[] = {
      {"16x16x16", 4}, {"32x32x32", 5}, {"64x64x64", 6}, {"128x128x128", 7}, {"256x256x256", 8}, {"512x512x512", 9}};
  for (const auto& r : resolutions) {
    QMetaObject::invokeMethod(dialog.get(), "handle_ResolutionChanged", Q_ARG(QString, r.text));
    EXPECT_EQ(seam(*dialog).octreeDepth, r.depth) << r.text;
    // Sent after each valid text, so a slot that fell back to some fixed depth would be caught:
    // only keeping the current value passes for all six depths.
    QMetaObject::invokeMethod(dialog.get(), "handle_ResolutionChanged", Q_ARG(QString, "1024x1024x1024"));
    EXPECT_EQ(seam(*dialog).octreeDepth, r.depth) << "unknown text after " << r.text;
  }
  // The combo lists the methods in another order than their numbers.
  const struct { const char* text; int method; } methods[] = {{"Next Point", NextPoint},
                                                              {"Tangent Plane Estimation", TangentPlane},
                                                              {"Weighted Least Squares", WeightedLeastSquares},
                                                              {"Optimized Weighted Least Squares", OptimizedWeightedLeastSquares},
                                                              {"Tangent Plane Estimation", TangentPlane}};
  for (const auto& m : methods) {
    choose(dialog->CalculationMethodComboBox, m.text);
    EXPECT_EQ(seam(*dialog).distanceMethod, m.method) << m.text;
  }
  // The table ends on Tangent Plane Estimation, so an unknown name has to leave that method in
  // place.
  QMetaObject::invokeMethod(dialog.get(), "handle_CalculationMethod", Q_ARG(QString, "Marching"));
  EXPECT_EQ(seam(*dialog).distanceMethod, TangentPlane);
  // The calls above went straight to the slot. This one goes through the combo and so checks its
  // connection as well; the depth was 9 until here.
  choose(dialog->ResolutionComboBox, "32x32x32");
  EXPECT_EQ(seam(*dialog).octreeDepth, 5);
}

TEST_F(GridSlots, CalculateGridBuildsGridBandAndYZSlice) {
  addSphere();
  choose(dialog->ResolutionComboBox, "32x32x32");
  choose(dialog->CalculationMethodComboBox, "Optimized Weighted Least Squares");
  dialog->DistanceFieldNofNeighborsSpinBox->setValue(12);
  dialog->NarrowBandSpinBox->setValue(2);
  // It also moves the plane away from YZ, so the check for YZ further down shows that Calculate
  // sets the plane itself.
  dialog->XYPlaneRadioButton->click();  // no grid yet: the radios only
  EXPECT_EQ(seam(*dialog).slicePlane, XY);
  EXPECT_EQ(seam(*dialog).slicePixmap, nullptr);

  LogCapture log;
  dialog->CalculateGridPushButton->click();
  ASSERT_NE(seam(*dialog).octree, nullptr);
  ASSERT_NE(seam(*dialog).narrowBand, nullptr);
  Octree& t = *seam(*dialog).octree;
  EXPECT_EQ(t.depth, 5);
  EXPECT_EQ(t.narrowBandWidth, 2);
  EXPECT_EQ(t.neighbourCount, 12);
  EXPECT_EQ(t.distanceMethod, OptimizedWeightedLeastSquares);
  EXPECT_EQ(seam(*dialog).narrowBand->octree, &t);
  const int finest = countFinestCells(t);
  EXPECT_GT(finest, 0);
  // The band holds one entry per finest leaf. With the count taken from the tree, a missing or
  // doubled entry shows up as a difference.
  EXPECT_EQ(static_cast<int>(seam(*dialog).narrowBand->bandNodes.size()), finest);

  const QStringList lines = log.debugLines();
  // An assertion, because the lines are read by index below and a shorter list would be read past
  // its end.
  ASSERT_EQ(lines.size(), 8) << lines.join("|").toStdString();
  EXPECT_EQ(lines[0], "Volumetric grid generation");
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(QRegularExpression("^Time for volumetric grid generation elapsed: \\d+ ms$").match(lines[2]).hasMatch());
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Narrow band calculation");
  EXPECT_EQ(lines[6], QString("Number of Voxels in narrow band: %1").arg(finest));
  EXPECT_TRUE(QRegularExpression("^Time for narrow band calculation elapsed: \\d+ ms$").match(lines[7]).hasMatch());
  EXPECT_TRUE(log.warningLines().isEmpty()) << log.warningLines().join("|").toStdString();

  EXPECT_EQ(seam(*dialog).slicePlane, YZ);
  EXPECT_TRUE(dialog->YZPlaneRadioButton->isChecked());
  EXPECT_FALSE(dialog->XYPlaneRadioButton->isChecked());
  EXPECT_FALSE(dialog->XZPlaneRadioButton->isChecked());
  // Depth 5 gives 2^5 = 32 slices, numbered 0 to 31, and a picture with one pixel per cell, 32 by
  // 32.
  EXPECT_EQ(dialog->DistanceFieldSlider->maximum(), 31);
  EXPECT_EQ(dialog->DistanceFieldSlider->value(), 0);
  ASSERT_NE(seam(*dialog).slicePixmap, nullptr);
  EXPECT_EQ(seam(*dialog).slicePixmap->size(), QSize(32, 32));
  EXPECT_EQ(dialog->DistanceFieldPixmapLabel->pixmap().size(), QSize(32, 32));
}

TEST_F(GridSlots, CalculateWithoutCloudOrWithOnePointKeepsTheGrid) {
  addSphere();
  choose(dialog->ResolutionComboBox, "16x16x16");
  dialog->CalculateGridPushButton->click();
  Octree* before = seam(*dialog).octree;
  ASSERT_NE(before, nullptr);
  bool gone = false;
  // The dialog takes over the raw pointer and deletes the probe when it drops its simulation, so
  // the test must not delete it.
  seam(*dialog).particleSimulation = new ProbeSimulation(before, gone);

  struct Case { const char* name; std::vector<Vector3D> points; };
  const float nan = std::nanf("");
  // Each case leaves fewer than two distinct finite positions. In the last one the points with NaN
  // and infinity do not count, which leaves only (1, 1, 1).
  const Case cases[] = {{"no object", {}},
                        {"one position twice", {Vector3D(1, 1, 1), Vector3D(1, 1, 1)}},
                        {"one finite position", {Vector3D(nan, 0, 0), Vector3D(1, 1, 1), Vector3D(0, INFINITY, 0)}}};
  for (const Case& c : cases) {
    resetScene();
    if (!c.points.empty()) addCloud("flat", c.points, std::vector<Vector3D>(c.points.size(), Vector3D(0, 0, 1)));
    LogCapture log;
    dialog->CalculateGridPushButton->click();
    EXPECT_EQ(seam(*dialog).octree, before) << c.name;
    EXPECT_NE(seam(*dialog).narrowBand, nullptr) << c.name;
    EXPECT_FALSE(gone) << c.name;
    // Only the heading is logged: the slot stops before it builds or times anything, and so before
    // it touches the old grid, band or simulation.
    EXPECT_EQ(log.debugLines(), QStringList{"Volumetric grid generation"}) << c.name;
  }
  // The probe refers to this frame's flag: release it while the flag lives.
  dialog->ClearGridPushButton->click();
  EXPECT_TRUE(gone);
}

// A factor that is not a positive number is replaced by "1.0" and leaves no
// grid, also when one existed.
TEST_F(GridSlots, InvalidBoxFactorLeavesNoGrid) {
  addSphere();
  choose(dialog->ResolutionComboBox, "16x16x16");
  for (const char* text : {"abc", "0", "-2", "nan", ""}) {
    // Every pass starts from a valid factor and a fresh grid, so each bad text meets a grid it has
    // to remove, whatever the previous pass left behind.
    dialog->BBoxSizeLineEdit->setText("1.0");
    dialog->CalculateGridPushButton->click();
    ASSERT_NE(seam(*dialog).octree, nullptr);
    bool gone = false;
    seam(*dialog).particleSimulation = new ProbeSimulation(seam(*dialog).octree, gone);
    dialog->BBoxSizeLineEdit->setText(text);
    dialog->CalculateGridPushButton->click();
    EXPECT_EQ(seam(*dialog).octree, nullptr) << text;
    EXPECT_EQ(seam(*dialog).narrowBand, nullptr) << text;
    EXPECT_TRUE(gone) << text;
    EXPECT_EQ(seam(*dialog).particleSimulation, nullptr) << text;
    EXPECT_EQ(dialog->BBoxSizeLineEdit->text(), "1.0") << text;
  }
}

TEST_F(GridSlots, CalculateAndClearDropTheParticleSimulation) {
  addSphere();
  choose(dialog->ResolutionComboBox, "16x16x16");
  dialog->CalculateGridPushButton->click();
  bool gone = false;
  seam(*dialog).particleSimulation = new ProbeSimulation(seam(*dialog).octree, gone);
  // A successful Calculate replaces the grid the simulation points to, so the simulation has to go
  // too. A Calculate that stops for lack of points keeps both.
  dialog->CalculateGridPushButton->click();
  EXPECT_TRUE(gone);
  EXPECT_EQ(seam(*dialog).particleSimulation, nullptr);
  EXPECT_NE(seam(*dialog).octree, nullptr);

  gone = false;
  seam(*dialog).particleSimulation = new ProbeSimulation(seam(*dialog).octree, gone);
  QPixmap* shown = seam(*dialog).slicePixmap;
  LogCapture log;
  dialog->ClearGridPushButton->click();
  EXPECT_TRUE(gone);
  EXPECT_EQ(seam(*dialog).particleSimulation, nullptr);
  EXPECT_EQ(seam(*dialog).octree, nullptr);
  EXPECT_EQ(seam(*dialog).narrowBand, nullptr);
  EXPECT_EQ(log.debugLines(), QStringList{"Volumetric grid deleted"});
  // The last picture stays on screen; the slider does nothing without a grid.
  EXPECT_EQ(seam(*dialog).slicePixmap, shown);
  // Calculate left the slider at 0, so 5 is a real change and the slot does run, with no octree to
  // sample.
  dialog->DistanceFieldSlider->setValue(5);
  EXPECT_EQ(seam(*dialog).slicePixmap, shown);
  dialog->ClearGridPushButton->click();  // twice is harmless
  EXPECT_EQ(seam(*dialog).octree, nullptr);
}

TEST_F(GridSlots, PlaneSliderAndMarkerSlotsReRender) {
  addSphere();
  choose(dialog->ResolutionComboBox, "16x16x16");
  dialog->CalculateGridPushButton->click();
  ASSERT_NE(seam(*dialog).octree, nullptr);

  struct Case { QRadioButton* button; int plane; };
  const Case cases[] = {{dialog->XYPlaneRadioButton, XY}, {dialog->XZPlaneRadioButton, XZ},
                        {dialog->YZPlaneRadioButton, YZ}, {dialog->YZPlaneRadioButton, YZ}};
  for (const Case& c : cases) {
    // Moved off 0 so that the return to 0 after the click can be seen. The slider renders too, so
    // the cache key is read only after this move.
    dialog->DistanceFieldSlider->setValue(9);
    const qint64 before = seam(*dialog).slicePixmap->cacheKey();
    c.button->click();
    EXPECT_EQ(seam(*dialog).slicePlane, c.plane);
    EXPECT_EQ(dialog->XYPlaneRadioButton->isChecked(), c.plane == XY);
    EXPECT_EQ(dialog->XZPlaneRadioButton->isChecked(), c.plane == XZ);
    EXPECT_EQ(dialog->YZPlaneRadioButton->isChecked(), c.plane == YZ);
    EXPECT_EQ(dialog->DistanceFieldSlider->maximum(), 15);
    EXPECT_EQ(dialog->DistanceFieldSlider->value(), 0);
    // The cache key identifies the pixmap's contents. Comparing pointers would prove less, since a
    // new pixmap can be given the address of the old one. The repeated YZ case shows that clicking
    // the current plane renders again.
    EXPECT_NE(seam(*dialog).slicePixmap->cacheKey(), before);
  }

  // Mark every finest cell of slice 8 of the YZ plane; the marker layer
  // shows unless "Disable Hole Marker" is on.
  Octree& t = *seam(*dialog).octree;
  int marked = 0;
  // Shifting by the level turns a node's coordinate into a cell index. Finest cells at depth 4
  // have level 11, so x = 16384 gives 16384 >> 11 = 8.
  for (OctreeNode* n : seam(*dialog).narrowBand->bandNodes)
    if ((n->x >> n->level) == 8) {
      n->boundary = 1;
      ++marked;
    }
  // With nothing marked, the comparisons below would hold at zero red pixels and prove nothing.
  ASSERT_GT(marked, 0);
  // Fetches the pixmap anew on each call, because the slots may replace it between calls.
  auto redPixels = [&]() {
    const QImage image = seam(*dialog).slicePixmap->toImage();
    int reds = 0;
    for (int i = 0; i < image.width(); ++i)
      for (int j = 0; j < image.height(); ++j) reds += image.pixel(i, j) == qRgb(255, 0, 0);
    return reds;
  };
  // The marks were written straight into the nodes, so they show only after a new render. Each
  // finest cell covers one pixel, hence as many red pixels as marked cells.
  dialog->DistanceFieldSlider->setValue(8);
  EXPECT_EQ(redPixels(), marked);
  dialog->DisableHoleMarkerCheckBox->click();
  ASSERT_TRUE(dialog->DisableHoleMarkerCheckBox->isChecked());
  EXPECT_EQ(redPixels(), 0);
  dialog->DisableHoleMarkerCheckBox->click();
  EXPECT_EQ(redPixels(), marked);
  EXPECT_EQ(seam(*dialog).octree, &t);
}

namespace {

// Cursor shape (-1: none) at each debug line and each plane button toggle.
std::vector<QString>* cursorEvents = nullptr;
// Qt numbers its cursor shapes from 0, so -1 cannot be mistaken for a real one.
int currentCursor() {
  const QCursor* c = QApplication::overrideCursor();
  return c ? static_cast<int>(c->shape()) : -1;
}
// qInstallMessageHandler() takes a plain function, which cannot capture the test's vector; the
// file-level pointer carries it instead. While that is null, messages are dropped.
void recordCursor(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (cursorEvents) cursorEvents->push_back(QString("%1 %2").arg(currentCursor()).arg(text));
}

}  // namespace

// Calculate, Clear and the plane slots work under the wait cursor and give
// it back; a plane slot turns the other two buttons off before its own on.
TEST_F(GridSlots, GridSlotsRunUnderTheWaitCursor) {
  addSphere();
  choose(dialog->ResolutionComboBox, "16x16x16");
  std::vector<QString> events;
  const QString wait = QString::number(Qt::WaitCursor);
  const struct { QRadioButton* button; const char* name; } radios[] = {
      {dialog->XYPlaneRadioButton, "XY"}, {dialog->XZPlaneRadioButton, "XZ"}, {dialog->YZPlaneRadioButton, "YZ"}};
  for (const auto& r : radios)
    QObject::connect(r.button, &QRadioButton::toggled, dialog.get(), [&events, r](bool on) {
      events.push_back(QString("%1 %2 %3").arg(currentCursor()).arg(r.name).arg(on ? "on" : "off"));
    });
  cursorEvents = &events;
  const QtMessageHandler previous = qInstallMessageHandler(recordCursor);

  dialog->CalculateGridPushButton->click();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Eight is the number of debug lines a full Calculate writes, so no plane button toggled: YZ was
  // already on.
  ASSERT_EQ(events.size(), 8u);
  for (const QString& e : events) EXPECT_TRUE(e.startsWith(wait + " ")) << e.toStdString();

  // By name, so that a click does not toggle the button before the slot runs.
  struct Case { const char* slot; QStringList toggles; };
  // The order matters, as each case starts from the plane the one before it left: YZ to XY, XY to
  // XZ, XZ to YZ, then YZ again.
  const Case cases[] = {
      {"handle_XYPlane", {"YZ off", "XY on"}},
      {"handle_XZPlane", {"XY off", "XZ on"}},
      {"handle_YZPlane", {"XZ off", "YZ on"}},
      {"handle_YZPlane", {}},  // already shown: nothing toggles
  };
  for (const Case& c : cases) {
    events.clear();
    // invokeMethod() returns false if no slot has this name, so a renamed slot fails here and is
    // not taken for one that toggles nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog.get(), c.slot));
    QStringList got, expected;
    for (const QString& e : events) got << e;
    for (const QString& t : c.toggles) expected << wait + " " + t;
    // Joined, the lists compare order, state and cursor at once, for example "3 YZ off | 3 XY on",
    // where 3 is Qt::WaitCursor. An empty list joins to an empty string, so any stray event fails
    // the last case.
    EXPECT_EQ(got.join(" | ").toStdString(), expected.join(" | ").toStdString()) << c.slot;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }

  events.clear();
  dialog->ClearGridPushButton->click();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].toStdString(), (wait + " Volumetric grid deleted").toStdString());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The handler is process-wide and writes into this test's local vector, so it is taken out and
  // the pointer cleared before the vector goes out of scope.
  qInstallMessageHandler(previous);
  cursorEvents = nullptr;
}
