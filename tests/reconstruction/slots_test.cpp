// The four reconstruction buttons driven through the dialog.
#include "dialog/Voxmend_DialogImpl.h"

#include "distancefield/octree.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Hands a hand-built grid to the dialog, which then owns it.
void giveGrid(Voxmend_DialogImpl& dialog, std::unique_ptr<Octree> grid) {
  // The old grid goes first; overwriting the pointer would leave nothing to free it by.
  dialog.releaseGrid();
  seam(dialog).octree = grid.release();
}

// The suffix is added unless the chosen name contains ".raw" anywhere, not just at its end, which
// is why "a.raw.txt" stays as it is.
TEST(GenerateMeshSlot, ExtensionRuleAndLog) {
  struct Case {
    const char* chosen;
    const char* written;
  };
  const Case cases[] = {
      {"surface", "surface.raw"},
      {"a.raw.txt", "a.raw.txt"},
      {"mesh.raw", "mesh.raw"},
      {"shape.RAW", "shape.RAW.raw"},  // the test is case-sensitive
  };
  Voxmend_DialogImpl dialog;
  giveGrid(dialog, fieldgrid::make(3, fieldgrid::sphere(0.6f)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The file count at the end of the loop needs a directory that no earlier case has written to.
    const QDir dir(tempDir());
    ScriptedPrompt prompt;
    // The answer has to be queued before the click, because the slot asks for the name while it
    // runs.
    prompt.fileNames << dir.filePath(c.chosen);
    LogCapture log;
    dialog.GenerateMeshPushButton->click();
    ASSERT_EQ(prompt.fileCalls.size(), 1u);
    EXPECT_TRUE(prompt.fileCalls[0].save);
    EXPECT_EQ(prompt.fileCalls[0].startName, "Mesh.raw");
    EXPECT_EQ(prompt.fileCalls[0].filter, "Triangle List (*.raw)");
    EXPECT_TRUE(prompt.warnings.empty());
    EXPECT_EQ(log.debugLines(), (QStringList{"", "Mesh generation", ""}));
    QFile written(dir.filePath(c.written));
    EXPECT_TRUE(written.exists());
    EXPECT_GT(written.size(), 0);
    // A single file also shows that nothing was left under the name without the suffix.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
  }
}

TEST(GenerateMeshSlot, NoGridCancelAndUnwritableFile) {
  Voxmend_DialogImpl dialog;
  {
    ScriptedPrompt prompt;
    LogCapture log;
    dialog.GenerateMeshPushButton->click();
    // Without a grid the slot stops before it asks for a name or logs anything.
    EXPECT_TRUE(prompt.fileCalls.empty());
    EXPECT_TRUE(log.allLines().isEmpty());
  }
  giveGrid(dialog, fieldgrid::make(3, fieldgrid::sphere(0.6f)));
  {
    ScriptedPrompt prompt;  // answers the empty name: cancelled
    LogCapture log;
    dialog.GenerateMeshPushButton->click();
    EXPECT_EQ(prompt.fileCalls.size(), 1u);
    EXPECT_TRUE(prompt.warnings.empty());
    // The closing empty line of a finished run is missing, so the slot left right after the
    // prompt.
    EXPECT_EQ(log.debugLines(), (QStringList{"", "Mesh generation"}));
  }
  {
    ScriptedPrompt prompt;
    const QString name = QDir(tempDir()).filePath("no/such/dir/mesh.raw");
    prompt.fileNames << name;
    dialog.GenerateMeshPushButton->click();
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
    EXPECT_EQ(prompt.warnings[0].text, "The file could not be opened for writing.\n\n" + name);
    // A failed write must not cost the user the grid; it can be saved again under another name.
    EXPECT_NE(seam(dialog).octree, nullptr);
  }
  if (QFile::exists("/dev/full")) {
    // Opens, then takes no bytes: told apart from a file that did not open.
    ScriptedPrompt prompt;
    const QString name = QDir(tempDir()).filePath("full.raw");
    // The link's name already contains ".raw", so it is used unchanged, and every write through it
    // fails for lack of space.
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(name).constData()), 0);
    prompt.fileNames << name;
    dialog.GenerateMeshPushButton->click();
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
    EXPECT_EQ(prompt.warnings[0].text, "The file could not be written.\n\n" + name);
  }
}

// Grids that hold no usable level: every reconstruction runs to its end and
// yields nothing (an empty file, empty objects), without signals from Repel.
TEST(ReconstructionSlots, GridsWithoutAUsableLevelYieldNothing) {
  struct Case {
    const char* name;
    void (*spoil)(Octree&);
  };
  // The first two cases spoil the values at every level. The third claims a depth of 4 for a tree
  // built to 3, so no cell lies at the level that counts as finest.
  const Case cases[] = {
      {"all undefined", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { for (float* v : n->cornerValues()) *v = UndefinedValue; }); }},
      {"all not a number", [](Octree& t) { fieldgrid::forEach(t.root, [](OctreeNode* n) { for (float* v : n->cornerValues()) *v = std::nanf(""); }); }},
      {"no finest cell", [](Octree& t) { t.depth = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetScene();
    Voxmend_DialogImpl dialog;
    auto grid = fieldgrid::make(3, fieldgrid::sphere(0.6f));
    c.spoil(*grid);
    giveGrid(dialog, std::move(grid));

    ScriptedPrompt prompt;
    const QString name = QDir(tempDir()).filePath("nothing.raw");
    prompt.fileNames << name;
    dialog.GenerateMeshPushButton->click();
    EXPECT_TRUE(QFile::exists(name));
    // The file has to exist and be empty: having no triangles is a result, not an error.
    EXPECT_EQ(QFile(name).size(), 0);

    dialog.GenerateSurfacePushButton->click();
    ASSERT_NE(Scene::getInstance()->getActiveObject(), nullptr);
    EXPECT_EQ(Scene::getInstance()->getActiveObject()->getSurfelCollection()->getNofSurfels(), 0);

    LogCapture log;
    dialog.PSInitPushButton->click();
    // The count is logged even when it is zero, and an empty object is still created below.
    EXPECT_TRUE(log.debugLines().contains("Number of active cells: 0"));
    Object* particles = Scene::getInstance()->getActiveObject();
    ASSERT_NE(particles, nullptr);
    EXPECT_EQ(particles->getName(), "Particle Simulation");
    EXPECT_EQ(particles->getSurfelCollection()->getNofSurfels(), 0);
    // Created after seeding, so it counts only what Repel sends.
    SignalCounter counter;
    dialog.PSRepelPushButton->click();
    EXPECT_EQ(counter.objectModified, 0);
  }
  resetScene();
}

// The particle simulation refers to the octree: every way of replacing or
// releasing the grid must drop it, or Repel reads freed cells.
TEST(RepelSlot, GridReplacementDropsTheParticleSimulation) {
  // The working directory belongs to the whole process, so it is kept here and restored at the
  // end.
  const QString previousDir = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(tempDir()));  // the grid file has a fixed name
  resetScene();
  const shapes::Cloud cloud = shapes::sphere(800, 1.0f);
  Object* scan = addCloud("scan", cloud.positions, cloud.normals);
  Voxmend_DialogImpl dialog;
  // Selecting an entry from code does not emit textActivated, which is reserved for a user's
  // choice, so the signal is sent by hand.
  emit dialog.ResolutionComboBox->textActivated("16x16x16");
  dialog.CalculateGridPushButton->click();
  ASSERT_NE(seam(dialog).octree, nullptr);
  // Called by name through the meta-object system, which returns false if no such slot exists. The
  // file saved here is the one the Load Grid case reads.
  ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "handle_SaveGrid"));

  struct Case {
    const char* name;
    void (*replace)(Voxmend_DialogImpl&);
    bool newGrid;
  };
  const Case cases[] = {
      {"Clear Grid", [](Voxmend_DialogImpl& d) { d.ClearGridPushButton->click(); }, false},
      {"Calculate Grid", [](Voxmend_DialogImpl& d) { d.CalculateGridPushButton->click(); }, true},
      {"Load Grid", [](Voxmend_DialogImpl& d) { ASSERT_TRUE(QMetaObject::invokeMethod(&d, "handle_LoadGrid")); }, true},
  };
  // Each case builds a simulation, replaces or clears the grid, and then expects the simulation to
  // be gone and Repel to do nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene::getInstance()->setActiveObject(scan);
    // Clear Grid leaves the dialog without a grid, so the following case has to calculate one
    // first.
    if (!seam(dialog).octree) dialog.CalculateGridPushButton->click();
    dialog.PSTargetSizeSpinBox->setValue(100);
    dialog.PSInitPushButton->click();
    // Needed for the later null check to mean anything: there must be a simulation to drop.
    ASSERT_NE(seam(dialog).particleSimulation, nullptr);
    Scene::getInstance()->setActiveObject(scan);  // Calculate Grid reads the scan
    c.replace(dialog);
    EXPECT_EQ(seam(dialog).octree != nullptr, c.newGrid);
    // Must hold even where a new grid has taken over, since the simulation still pointed at the
    // old one.
    EXPECT_EQ(seam(dialog).particleSimulation, nullptr);
    SignalCounter counter;
    dialog.PSRepelPushButton->click();
    EXPECT_EQ(counter.objectModified, 0);
  }
  resetScene();
  QDir::setCurrent(previousDir);
}

}  // namespace
