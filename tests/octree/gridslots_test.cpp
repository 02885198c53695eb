// Save Grid and Load Grid through the controller, on the fixed file name in
// the working directory.

#include "dialog/Voxmend_DialogImpl.h"
#include "distancefield/gridfile.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"
#include "tests/common/shapes.h"
#include "tests/octree/gridsamples.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs each test inside the directory given by tempDir(), because the slots read and write the
// fixed name VolGrid.grd relative to the current directory. The helpers reach into the dialog
// through seam() and start slots by name, as a button would.
class GridSlots : public ::testing::Test {
protected:
  void SetUp() override {
    // Recorded before the change of directory, so that TearDown can go back even if the next line
    // fails. A fatal failure in SetUp makes gtest skip the test body, so no test then writes
    // VolGrid.grd into the starting directory.
    previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tempDir()));
  }
  void TearDown() override { QDir::setCurrent(previousDir); }

  // Gives the dialog a grid and its band, as Calculate Grid leaves them.
  void installGrid(Voxmend_DialogImpl& d, std::unique_ptr<Octree> t) {
    // The dialog holds plain pointers, so release() gives the tree up to it instead of letting the
    // unique_ptr delete it on return. A grid already held is overwritten here, not freed: call
    // releaseGrid() before installing a second one.
    seam(d).octree = t.release();
    seam(d).narrowBand = new NarrowBand(seam(d).octree);
    seam(d).narrowBand->buildNarrowBand();
  }
  // invokeMethod returns false when the slot name is unknown. ASSERT_TRUE then leaves only this
  // helper, and the calling test runs on with the failure recorded.
  static void call(Voxmend_DialogImpl& d, const char* slot) { ASSERT_TRUE(QMetaObject::invokeMethod(&d, slot)); }
  // A file that cannot be opened gives the same empty array as an empty file, so callers that need
  // a saved file check the size first.
  static QByteArray fileBytes() {
    QFile f("VolGrid.grd");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The QFile closes when the helper returns, so the bytes are written out before a slot opens the
  // file.
  static void writeFile(const QByteArray& b) {
    QFile f("VolGrid.grd");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
  }
  // The tree is only lent to the GridFile: callers go on using it after g has gone. The bytes
  // serve as a fingerprint for comparing whole grids.
  static std::vector<uint8_t> encoded(Octree* t) {
    GridFile g;
    g.octree = t;
    return g.encode();
  }

  QString previousDir;
};

}  // namespace

TEST_F(GridSlots, SaveThenLoadReplacesTheGrid) {
  ScriptedPrompt prompt;
  Voxmend_DialogImpl dialog;
  installGrid(dialog, gridsamples::adaptive(5, 4));
  // Both reference values are taken before the first load, which replaces the octree and the band
  // they come from.
  const std::vector<uint8_t> original = encoded(seam(dialog).octree);
  const int bandSize = int(seam(dialog).narrowBand->bandNodes.size());
  ASSERT_GT(bandSize, 0);

  call(dialog, "handle_SaveGrid");
  // Saving leaves no GridFile in the dialog, whereas the load further down is expected to keep
  // one.
  EXPECT_EQ(seam(dialog).gridFile, nullptr);
  const QByteArray first = fileBytes();
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), original);
  call(dialog, "handle_SaveGrid");
  EXPECT_EQ(fileBytes(), first);  // saving twice gives the same bytes

  // Only the address is of interest: each round must install a tree other than the one held before
  // it.
  Octree* before = seam(dialog).octree;
  // Starting from the XY plane gives the later checks something to detect, since loading has to
  // switch both the buttons and slicePlane to YZ.
  dialog.XYPlaneRadioButton->setChecked(true);
  dialog.YZPlaneRadioButton->setChecked(false);
  seam(dialog).slicePlane = XY;
  // The second round loads over a grid that itself came from a file, with a GridFile already held
  // by the dialog.
  for (int round = 0; round < 2; ++round) {
    LogCapture log;
    call(dialog, "handle_LoadGrid");
    ASSERT_NE(seam(dialog).octree, nullptr);
    EXPECT_NE(seam(dialog).octree, before);
    before = seam(dialog).octree;
    EXPECT_EQ(encoded(seam(dialog).octree), original);
    ASSERT_NE(seam(dialog).narrowBand, nullptr);
    EXPECT_EQ(seam(dialog).narrowBand->octree, seam(dialog).octree);
    EXPECT_EQ(int(seam(dialog).narrowBand->bandNodes.size()), bandSize);
    EXPECT_NE(seam(dialog).gridFile, nullptr);
    EXPECT_EQ(seam(dialog).particleSimulation, nullptr);
    EXPECT_EQ(seam(dialog).slicePlane, YZ);
    EXPECT_TRUE(dialog.YZPlaneRadioButton->isChecked());
    EXPECT_FALSE(dialog.XYPlaneRadioButton->isChecked());
    EXPECT_FALSE(dialog.XZPlaneRadioButton->isChecked());
    // A grid of depth 5 has 2^5 = 32 cells along an axis, so the slices run from 0 to 31.
    EXPECT_EQ(dialog.DistanceFieldSlider->maximum(), 31);
    EXPECT_EQ(dialog.DistanceFieldSlider->value(), 0);
    EXPECT_NE(seam(dialog).slicePixmap, nullptr);

    const QStringList lines = log.debugLines();
    // indexOf gives -1 when the line is absent. The two assertions after it keep the reads up to
    // band + 3 inside the list.
    const int band = int(lines.indexOf(QString("Number of Voxels in narrow band: %1").arg(bandSize)));
    ASSERT_GE(band, 0);
    ASSERT_GT(lines.size(), band + 3);
    // The elapsed time differs from run to run, so only the text around the number is compared.
    EXPECT_TRUE(lines[band + 1].startsWith("Time elapsed for loading volumetric grid: ")) << lines[band + 1].toStdString();
    EXPECT_TRUE(lines[band + 1].endsWith(" ms"));
    EXPECT_EQ(lines[band + 2], "");
    // The root's edge length: adaptive() builds its cube with a half size of 1.5, and 2 * 1.5 = 3.
    EXPECT_EQ(lines[band + 3], "Depth: 0 3.000000");
    EXPECT_TRUE(lines.last().startsWith("Total leaf nodes: "));
    EXPECT_TRUE(lines.contains("Maximum depth: 5"));
  }
  EXPECT_TRUE(prompt.warnings.empty());
}

// A grid made by the construction itself: its own pattern of shared corners.
TEST_F(GridSlots, CalculatedGridSurvivesSaveAndLoad) {
  ScriptedPrompt prompt;
  // addCloud() takes no dialog, so the scene lives outside it. It is reset here and again at the
  // end so that clouds do not pass from one test to another.
  resetScene();
  const shapes::Cloud cloud = shapes::sphere(600, 2.0f, Vector3D(1, 0, -1));
  addCloud("sphere", cloud.positions, cloud.normals);
  Voxmend_DialogImpl dialog;
  seam(dialog).octreeDepth = 5;
  call(dialog, "handle_CalculateGrid");
  ASSERT_NE(seam(dialog).octree, nullptr);
  ASSERT_NE(seam(dialog).narrowBand, nullptr);
  const std::vector<uint8_t> original = encoded(seam(dialog).octree);
  const size_t bandSize = seam(dialog).narrowBand->bandNodes.size();
  const int shared = int(seam(dialog).octree->cornerCount());

  // Particles refer to the octree they were spread in: a load that kept them
  // would leave Repel working on freed nodes.
  call(dialog, "handle_InitParticleSimulation");
  ASSERT_NE(seam(dialog).particleSimulation, nullptr);

  call(dialog, "handle_SaveGrid");
  call(dialog, "handle_LoadGrid");
  ASSERT_TRUE(prompt.warnings.empty());
  EXPECT_EQ(seam(dialog).particleSimulation, nullptr);
  // With the simulation gone, Repel has no particles to move. The byte comparison that follows
  // also shows that it left the grid alone.
  call(dialog, "handle_Repel");
  // Ids follow the order of first use, so equal bytes mean equal trees, values
  // and sharing.
  EXPECT_EQ(encoded(seam(dialog).octree), original);
  EXPECT_EQ(seam(dialog).narrowBand->bandNodes.size(), bandSize);
  // At most as many, not exactly as many: ids are given at first use, so a vertex that no node
  // refers to need not come back.
  EXPECT_LE(int(seam(dialog).octree->cornerCount()), shared);
  std::vector<OctreeNode*> stack = {seam(dialog).octree->root};
  while (!stack.empty()) {
    OctreeNode* n = stack.back();
    stack.pop_back();
    for (int c = 0; c < 8; ++c) {
      // Checked for null first, because the next line dereferences the pointer.
      ASSERT_NE(n->cornerValue(c), nullptr);
      ASSERT_EQ(*n->nextCornerValue(c), *n->cornerValue(c));
    }
    if (n->children)
      for (int i = 0; i < 8; ++i) stack.push_back(n->children[i]);
  }
  resetScene();
}

// Every failure keeps the current grid and names the file and the fault.
TEST_F(GridSlots, FailedLoadKeepsTheCurrentGrid) {
  Voxmend_DialogImpl dialog;
  installGrid(dialog, gridsamples::adaptive(4, 8));
  {
    ScriptedPrompt prompt;
    call(dialog, "handle_SaveGrid");
    ASSERT_TRUE(prompt.warnings.empty());
  }
  const QByteArray good = fileBytes();
  ASSERT_FALSE(good.isEmpty());

  // The missing and the empty case both carry no bytes, so present tells them apart. The reason is
  // a fragment expected somewhere in the warning, not its full text.
  struct Case { const char* name; QByteArray bytes; bool present; QString reason; };
  QByteArray unfinished = good;
  // Overwriting the first four bytes with 0xff must be reported as a file that was not completely
  // written.
  unfinished[0] = unfinished[1] = unfinished[2] = unfinished[3] = char(0xff);
  QByteArray deep = good;
  // The grid was saved with depth 4. Changing this one byte must bring the number 12 into the
  // message, while the rest of the file stays as it was.
  deep[60] = 12;
  const Case cases[] = {
      {"missing", {}, false, ""},
      {"empty", QByteArray(), true, "bytes"},
      {"unfinished", unfinished, true, "not completely written"},
      {"truncated", good.left(good.size() - 5), true, "value table"},
      {"depth", deep, true, "depth 12"},
  };
  for (const Case& c : cases) {
    QFile::remove("VolGrid.grd");
    if (c.present) writeFile(c.bytes);
    Octree* octree = seam(dialog).octree;
    NarrowBand* band = seam(dialog).narrowBand;
    ScriptedPrompt prompt;
    call(dialog, "handle_LoadGrid");
    EXPECT_EQ(seam(dialog).octree, octree) << c.name;
    EXPECT_EQ(seam(dialog).narrowBand, band) << c.name;
    ASSERT_EQ(prompt.warnings.size(), 1u) << c.name;
    EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
    if (!c.present) {
      EXPECT_EQ(prompt.warnings[0].text, "The file could not be opened for reading.\n\nVolGrid.grd");
    } else {
      EXPECT_TRUE(prompt.warnings[0].text.startsWith("The file is not a valid volumetric grid.\n\nVolGrid.grd\n\n"))
          << c.name;
      EXPECT_TRUE(prompt.warnings[0].text.contains(c.reason)) << c.name << ": " << prompt.warnings[0].text.toStdString();
    }
  }
  // The kept grid is intact and still saves to the same bytes.
  QFile::remove("VolGrid.grd");
  // The file was removed just before, so the bytes compared below can only come from this save.
  ScriptedPrompt prompt;
  call(dialog, "handle_SaveGrid");
  EXPECT_EQ(fileBytes(), good);
}

TEST_F(GridSlots, SaveWithoutGridDoesNothing) {
  ScriptedPrompt prompt;
  Voxmend_DialogImpl dialog;
  call(dialog, "handle_SaveGrid");
  EXPECT_FALSE(QFile::exists("VolGrid.grd"));
  EXPECT_TRUE(prompt.warnings.empty());
  EXPECT_EQ(seam(dialog).gridFile, nullptr);
}

TEST_F(GridSlots, SaveThatCannotWriteWarns) {
  Voxmend_DialogImpl dialog;
  installGrid(dialog, gridsamples::adaptive(4, 8));
  // prepare() puts the obstacle in place under the file name and returns whether that worked.
  struct Case { const char* name; std::function<bool()> prepare; };
  const Case cases[] = {
      {"a directory in the way", [] { return QDir().mkdir("VolGrid.grd"); }},
      // Opens fine, but no byte can be stored.
      {"a full device", [] { return ::symlink("/dev/full", "VolGrid.grd") == 0; }},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left. rmdir only takes a directory and remove only a file or
    // link, so one of the two fails each time and its result is ignored.
    QDir().rmdir("VolGrid.grd");
    QFile::remove("VolGrid.grd");
    ASSERT_TRUE(c.prepare()) << c.name;
    ScriptedPrompt prompt;
    call(dialog, "handle_SaveGrid");
    ASSERT_EQ(prompt.warnings.size(), 1u) << c.name;
    EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
    EXPECT_EQ(prompt.warnings[0].text, "The file could not be opened for writing.\n\nVolGrid.grd");
    EXPECT_NE(seam(dialog).octree, nullptr);
    EXPECT_EQ(seam(dialog).gridFile, nullptr);
  }
  QFile::remove("VolGrid.grd");
}

// A save that runs out of room part-way (a file size limit stands in for a
// full disk) says so, and the grid saved before is still there byte for byte.
TEST_F(GridSlots, SaveThatFailsPartWayKeepsTheEarlierFile) {
  Voxmend_DialogImpl dialog;
  installGrid(dialog, gridsamples::adaptive(3, 5, 0.2));
  ScriptedPrompt first;
  call(dialog, "handle_SaveGrid");
  ASSERT_TRUE(first.warnings.empty());
  const QByteArray earlier = fileBytes();
  ASSERT_GT(earlier.size(), 0);

  // A larger grid does not fit under a limit the earlier file is within.
  dialog.releaseGrid();
  installGrid(dialog, gridsamples::adaptive(5, 6));
  // The limit set below is the earlier size plus 4096 bytes, so a grid that is not larger than
  // that would be saved without trouble and the test would prove nothing.
  ASSERT_GT(encoded(seam(dialog).octree).size(), size_t(earlier.size()) + 4096);

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  limited.rlim_cur = rlim_t(earlier.size()) + 4096;
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error instead, so this must come before setrlimit.
  auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  ScriptedPrompt prompt;
  call(dialog, "handle_SaveGrid");
  // The limit applies to the whole process, so it is lifted right after the save, and before the
  // signal handler is put back.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_EQ(prompt.warnings.size(), 1u);
  EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
  EXPECT_EQ(prompt.warnings[0].text, "The file could not be written.\n\nVolGrid.grd");
  EXPECT_EQ(fileBytes(), earlier);
  EXPECT_EQ(QDir().entryList(QDir::Files), QStringList{"VolGrid.grd"}) << "no temporary file is left behind";
  EXPECT_EQ(seam(dialog).gridFile, nullptr);
}
