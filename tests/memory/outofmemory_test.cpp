// A heavy slot whose allocation fails ends with the "Out of Memory" box, and
// the dialog and the scene go on: no half-built grid, the cursor back, the
// cloud as it was where the slot works on the cloud alone, and the same work
// done again gives what it gives without the failure. An allocation failure
// that the code absorbs (a thread that is not started) must still give that
// same result, without a box.
#include "dialog/Voxmend_DialogImpl.h"
#include "host/parallel.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"
#include "tests/memory/failingnew.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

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

// A sphere with a hole, a few stray points and flipped normals, so that every
// slot has something to do.
const shapes::Cloud& cloud() {
  static const shapes::Cloud c = [] {
    shapes::Cloud s = shapes::sphereWithHole(6000);
    for (size_t i = 0; i < s.size(); i += 300) s.positions[i] = s.positions[i] * 1.5f;
    for (size_t i = 150; i < s.size(); i += 300) s.normals[i] = s.normals[i] * -1.0f;
    return s;
  }();
  return c;
}

// What a slot leaves that a user sees.
struct Result {
  QImage slice;
  int objects;
  std::vector<Surfel> surfels;  // of the active object
  QByteArray mesh;
  bool operator==(const Result& o) const {
    return slice == o.slice && objects == o.objects && surfels == o.surfels && mesh == o.mesh;
  }
};

using Button = QPushButton* Voxmend_DialogBase::*;
struct Case {
  const char* operation;
  bool onGrid;                // a 32^3 grid first; otherwise the cloud alone is worked on
  std::vector<Button> steps;  // the last one fails
  int spread = 6;             // failures spread evenly over the last step's run
};

class OutOfMemory : public ::testing::Test {
protected:
  // On threads the allocations' count and order depend on which worker ran
  // what, so the n-th of one run is not the n-th of the next; the threads'
  // own failures are tested on their own.
  void SetUp() override { setDefaultThreads(1); }
  void TearDown() override { setDefaultThreads(0); }
  Result result(const Voxmend_DialogImpl& d) {
    QFile file(mesh);
    return Result{d.DistanceFieldPixmapLabel->pixmap().toImage(), Scene::getInstance()->getNofObjects(), activeSurfels(),
                  file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
  }
  // A new scene, the grid the case needs and every step but the last.
  void prepare(Voxmend_DialogImpl& d, const Case& c) {
    resetScene();
    QFile::remove(mesh);
    addCloud("scan", cloud().positions, cloud().normals);
    // Small and short: the failures matter here, not the grid.
    d.ResolutionComboBox->setCurrentIndex(d.ResolutionComboBox->findText("32x32x32"));
    d.LargestHoleSpinBox->setValue(4);
    d.NumberOfIterationsSpinBox->setValue(2);
    emit d.ResolutionComboBox->textActivated("32x32x32");
    if (c.onGrid) {
      d.CalculateGridPushButton->click();
      d.DistanceFieldSlider->setValue(16);  // a slice through the middle
    }
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) (d.*c.steps[i])->click();
    prompt.fileNames = QStringList{mesh};
    std::vector<ScriptedPrompt::FileCall>().swap(prompt.fileCalls);  // the same allocations in every run
  }

  void check(const Case& c) {
    SCOPED_TRACE(c.operation);
    const Button last = c.steps.back();
    Voxmend_DialogImpl reference;
    prompt.warnings.clear();
    prepare(reference, c);
    const Result before = result(reference);
    const long total = countAllocations([&] { (reference.*last)->click(); });
    ASSERT_TRUE(prompt.warnings.empty()) << prompt.warnings[0].text.toStdString();
    const Result expected = result(reference);
    // (A repeated step redoes what the one before did.)
    if (c.steps.size() == 1 || c.steps[c.steps.size() - 2] != last) {
      ASSERT_FALSE(expected == before) << "the slot changed nothing, so an unchanged result would prove nothing";
    }

    // The first allocations one by one (where a slot sets up its state), then
    // spread over the whole run.
    std::set<long> failing;
    for (long i = 0; i < std::min(total, 3l); ++i) failing.insert(i);
    for (int k = 1; k <= c.spread; ++k) failing.insert(total * k / (c.spread + 1));
    // Near the end, but not at it: the last few allocations depend on what
    // earlier runs left (the capacity of the scene's lists).
    if (total >= 100) failing.insert(total * 99 / 100);
    int boxes = 0;
    for (long index : failing) {
      SCOPED_TRACE(index);
      Voxmend_DialogImpl dialog;
      prepare(dialog, c);
      const std::vector<Surfel> found = activeSurfels();
      prompt.warnings.clear();
      ASSERT_TRUE(failAllocation(index, [&] { (dialog.*last)->click(); }));
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      // No grid is left without its band, and no band without its grid.
      EXPECT_EQ(seam(dialog).octree == nullptr, seam(dialog).narrowBand == nullptr);
      if (prompt.warnings.empty()) {
        EXPECT_TRUE(result(dialog) == expected) << "absorbed, but with another result";
        continue;
      }
      ASSERT_EQ(prompt.warnings.size(), 1u);
      ++boxes;
      EXPECT_EQ(prompt.warnings[0].caption, "Out of Memory");
      EXPECT_EQ(prompt.warnings[0].text,
                QString("There is not enough memory for %1.\n\nTry a lower resolution or a smaller cloud.")
                    .arg(c.operation));
      if (!c.onGrid) {
        EXPECT_TRUE(activeSurfels() == found);
      }

      // The same dialog again, from a new grid or cloud.
      if (c.onGrid) dialog.ClearGridPushButton->click();
      prepare(dialog, c);
      (dialog.*last)->click();
      EXPECT_EQ(prompt.warnings.size(), 1u);
      EXPECT_TRUE(result(dialog) == expected);
    }
    // Most failures reach the guard; one absorbed now and then is fine.
    EXPECT_GE(2 * boxes, static_cast<int>(failing.size())) << boxes << " boxes";
  }

  const QString mesh = tempDir() + "/Mesh.raw";
  ScriptedPrompt prompt;
};

TEST_F(OutOfMemory, BuildingTheGrid) {
  // The points, the node walk with its corner estimates on worker threads,
  // the narrow band and the slice view; many places, the walk being most of it.
  check({"building the grid", false, {&Voxmend_DialogBase::CalculateGridPushButton}, 40});
  resetScene();
}

TEST_F(OutOfMemory, SlotsOnTheCloud) {
  const Case cases[] = {
      {"smoothing the surfels", false, {&Voxmend_DialogBase::BilateralSmoothingPushButton}},
      {"smoothing the normals", false, {&Voxmend_DialogBase::SmoothNormalsPushButton}},
      {"finding the outliers", false, {&Voxmend_DialogBase::CenterOfMassPushButton}},
      {"classifying the normals", false, {&Voxmend_DialogBase::ClassifyPushButton}},
      {"the projection", false, {&Voxmend_DialogBase::MLSProjectionPushButton}},
  };
  for (const Case& c : cases) check(c);
  resetScene();
}

TEST_F(OutOfMemory, SlotsOnTheGrid) {
  const Button rims = &Voxmend_DialogBase::FindBoundariesPushButton;
  const Button expand = &Voxmend_DialogBase::ExpandOcTreePushButton;
  const Button particles = &Voxmend_DialogBase::PSInitPushButton;
  const Case cases[] = {
      {"smoothing the grid", true, {&Voxmend_DialogBase::Smoothing_PushButton}},
      {"finding the hole rims", true, {rims}},
      {"expanding the grid", true, {rims, expand}},
      {"filling the holes", true, {rims, expand, &Voxmend_DialogBase::FillHolesPushButton}},
      {"the surfels", true, {&Voxmend_DialogBase::GenerateSurfacePushButton}},
      {"the particles", true, {particles}},
      {"the particles", true, {particles, particles}},  // the earlier simulation is replaced
      {"the repulsion", true, {particles, &Voxmend_DialogBase::PSRepelPushButton}},
      {"the mesh", true, {&Voxmend_DialogBase::GenerateMeshPushButton}},
  };
  for (const Case& c : cases) check(c);
  resetScene();
}

}  // namespace
