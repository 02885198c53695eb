// A heavy slot whose allocation fails ends with the "Out of Memory" box, and
// the dialog and the scene go on: no half-built grid, the cloud as it was, the
// cursor back, and the same work done again gives the result it gives without
// the failure.
#include "dialog/Voxmend_DialogImpl.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"
#include "tests/memory/failingnew.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// call() with the allocation at `share` of `total` failing.
bool failPartWay(long total, double share, const std::function<void()>& call) {
  return failAllocation(static_cast<long>(share * static_cast<double>(total)), call);
}

struct Surfel {
  Vector3D position, normal;
  int flags;
  bool operator==(const Surfel& o) const { return position == o.position && normal == o.normal && flags == o.flags; }
};
std::vector<Surfel> activeSurfels() {
  std::vector<Surfel> out;
  SurfelCollection* c = Scene::getInstance()->getActiveObject()->getSurfelCollection();
  for (int i = 0; i < c->getNofSurfels(); ++i) {
    const SurfelInterface* s = c->getSurfel(i);
    out.push_back({s->getPosition(), s->getNormal(), s->getFlags()});
  }
  return out;
}

QString outOfMemoryText(const char* operation) {
  return QString("There is not enough memory for %1.\n\nTry a lower resolution or a smaller cloud.").arg(operation);
}

// A sphere with a few stray points and flipped normals, so that every cloud
// slot has something to change.
const shapes::Cloud& cloud() {
  static const shapes::Cloud c = [] {
    shapes::Cloud s = shapes::sphere(6000);
    for (size_t i = 0; i < s.size(); i += 300) s.positions[i] = s.positions[i] * 1.5f;
    for (size_t i = 150; i < s.size(); i += 300) s.normals[i] = s.normals[i] * -1.0f;
    return s;
  }();
  return c;
}

QImage sliceImage(const Voxmend_DialogImpl& d) { return d.DistanceFieldPixmapLabel->pixmap().toImage(); }

// Failures from the first allocations of the build to its last ones: the
// points, the node walk with its corner estimates on worker threads, the
// narrow band and the slice view.
TEST(OutOfMemory, CalculateGridFailingAnywhereLeavesNoGridAndBuildsAfterwards) {
  resetScene();
  addCloud("sphere", cloud().positions, cloud().normals);
  const std::vector<Surfel> original = activeSurfels();

  Voxmend_DialogImpl reference;
  ScriptedPrompt prompt;
  const long total = countAllocations([&] { reference.CalculateGridPushButton->click(); });
  ASSERT_NE(seam(reference).octree, nullptr);
  ASSERT_GT(total, 1000);
  const QImage expected = sliceImage(reference);

  for (double share : {0.001, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999}) {
    SCOPED_TRACE(share);
    Voxmend_DialogImpl dialog;
    prompt.warnings.clear();
    ASSERT_TRUE(failPartWay(total, share, [&] { dialog.CalculateGridPushButton->click(); }));
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0].caption, "Out of Memory");
    EXPECT_EQ(prompt.warnings[0].text, outOfMemoryText("building the grid"));
    // No grid is left without its band, and no band without its grid.
    EXPECT_EQ(seam(dialog).octree == nullptr, seam(dialog).narrowBand == nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(activeSurfels() == original);
    EXPECT_EQ(Scene::getInstance()->getNofObjects(), 1);

    dialog.CalculateGridPushButton->click();
    EXPECT_EQ(prompt.warnings.size(), 1u);
    ASSERT_NE(seam(dialog).octree, nullptr);
    ASSERT_NE(seam(dialog).narrowBand, nullptr);
    EXPECT_EQ(sliceImage(dialog), expected);
  }
  resetScene();
}

// The slots that work on the cloud alone: a failure at any point leaves the cloud
// as it was, and the slot run again does what it does without the failure.
TEST(OutOfMemory, CloudSlotsFailingPartWayKeepTheCloud) {
  struct Case {
    const char* operation;
    QPushButton* Voxmend_DialogBase::*button;
  };
  const Case cases[] = {
      {"smoothing the surfels", &Voxmend_DialogBase::BilateralSmoothingPushButton},
      {"smoothing the normals", &Voxmend_DialogBase::SmoothNormalsPushButton},
      {"finding the outliers", &Voxmend_DialogBase::CenterOfMassPushButton},
      {"classifying the normals", &Voxmend_DialogBase::ClassifyPushButton},
      {"the projection", &Voxmend_DialogBase::MLSProjectionPushButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    resetScene();
    addCloud("sphere", cloud().positions, cloud().normals);
    const std::vector<Surfel> original = activeSurfels();
    Voxmend_DialogImpl dialog;
    ScriptedPrompt prompt;
    QPushButton* button = dialog.*c.button;

    const long total = countAllocations([&] { button->click(); });
    ASSERT_TRUE(prompt.warnings.empty());
    const std::vector<Surfel> done = activeSurfels();
    ASSERT_FALSE(done == original) << "the slot changed nothing, so a kept cloud would prove nothing";

    for (double share : {0.01, 0.5, 0.99}) {
      SCOPED_TRACE(share);
      resetScene();
      addCloud("sphere", cloud().positions, cloud().normals);
      prompt.warnings.clear();
      ASSERT_TRUE(failPartWay(total, share, [&] { button->click(); }));
      ASSERT_EQ(prompt.warnings.size(), 1u);
      EXPECT_EQ(prompt.warnings[0].caption, "Out of Memory");
      EXPECT_EQ(prompt.warnings[0].text, outOfMemoryText(c.operation));
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      EXPECT_TRUE(activeSurfels() == original);

      button->click();
      EXPECT_EQ(prompt.warnings.size(), 1u);
      EXPECT_TRUE(activeSurfels() == done);
    }
  }
  resetScene();
}

}  // namespace
