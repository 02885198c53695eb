// The four reconstruction buttons driven through the dialog.
#include "dialog/Voxmend_DialogImpl.h"

#include "distancefield/octree.h"
#include "tests/common/testsupport.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Hands a hand-built grid to the dialog, which then owns it.
void giveGrid(Voxmend_DialogImpl& dialog, std::unique_ptr<Octree> grid) {
  dialog.releaseGrid();
  dialog.octree = grid.release();
}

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
    const QDir dir(tempDir());
    ScriptedPrompt prompt;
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
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
  }
}

TEST(GenerateMeshSlot, NoGridCancelAndUnwritableFile) {
  Voxmend_DialogImpl dialog;
  {
    ScriptedPrompt prompt;
    LogCapture log;
    dialog.GenerateMeshPushButton->click();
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
    EXPECT_NE(dialog.octree, nullptr);
  }
}

}  // namespace
