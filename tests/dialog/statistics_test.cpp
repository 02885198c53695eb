// The statistics report: every line with the form's defaults, the optional
// lines, and the file handling around it.
#include "dialog/Voxmend_DialogImpl.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

// Checks, mostly byte for byte, the text report that the dialog writes about its settings and the
// active object. The fixture queues a file name, invokes the slot and hands back the bytes of the
// resulting file. The expected text is split after the section on the input model, so that the
// tests with and without an active object share the long remainder. Further tests change widgets
// and look for the affected lines, or try file names, a cancelled prompt and a path that cannot be
// opened.
QByteArray contents(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return f.readAll();
}

// Holds the start values of the form's widgets, so changing a default in the form means changing
// it here. The leading blank line separates this part from whatever comes before it. The four
// preprocessing lines end with a blank after the colon and no value. There is no approximation
// line, as that one appears only when its box is checked.
const char* const defaultsAfterModel =
    "\r\n"
    "Preprocessing:\r\n"
    "==============\r\n"
    "\r\n"
    "\tBilateral Smoothing: \r\n"
    "\tSmooth Normals: \r\n"
    "\tCenter of Mass: \r\n"
    "\tFlipped Normal Detection: \r\n"
    "\r\n"
    "Distance Field:\r\n"
    "===============\r\n"
    "\r\n"
    "\tCalculation Method: Tangent Plane Estimation\r\n"
    "\tResolution: 128x128x128\r\n"
    "\tBounding Box Size: 1.0\r\n"
    "\tNarrow Band (Number of Voxels): 5\r\n"
    "\tNumber of Neighbors: 15\r\n"
    "\r\n"
    "Volumetric Diffusion:\r\n"
    "=====================\r\n"
    "\r\n"
    "\tFilter:\r\n"
    "\t-------\r\n"
    "\tType: 3x3x3 box\r\n"
    "\r\n"
    "\tSmoothing:\r\n"
    "\t----------\r\n"
    "\tSmoothing Influence: 1.0\r\n"
    "\tSmoothing Iterations: 1\r\n"
    "\r\n"
    "\tHole Filling:\r\n"
    "\t-------------\r\n"
    "\tNumber of Invalid Voxels: 5\r\n"
    "\tNumber of Voxels with Sign Change: 5\r\n"
    "\tLargest Hole (Number of Voxels): 10\r\n"
    "\tNumber of Iterations: 10\r\n"
    "\tPerform Blending: Checked\r\n"
    "\tBlending Constant: 0.03\r\n"
    "\r\n"
    "Surface Reconstruction:\r\n"
    "=======================\r\n"
    "\r\n"
    "\tMethod: Elliptical Marching Cubes\r\n"
    "\t---------------------------------\r\n"
    "\tOffsetting: 0.0\r\n"
    "\r\n"
    "\tMethod: Particle Simulation\r\n"
    "\t---------------------------\r\n"
    "\tTarget Size: 5000\r\n"
    "\tVariation Influence: 0.5\r\n"
    "\tNumber of Neighbors: 10\r\n"
    "\tIterations: 10\r\n"
    "\tForce Scale: 5.0\r\n"
    "\tDamping: 0.9\r\n"
    "\r\n"
    "\tMoving Least Squares:\r\n"
    "\t---------------------\r\n"
    "\tNumber of Neighbors: 40\r\n"
    "\tRecalculate Normals: Checked\r\n"
    "\tAdjust Normals: Checked\r\n"
    "\tPolynomial: 3rd Degree Polynomial\r\n";

class Statistics : public ::testing::Test {
protected:
  void SetUp() override { resetScene(); }
  void TearDown() override { resetScene(); }
  // Meant for names the slot can write to. The result is the file's bytes, or "<missing>" if the
  // slot wrote under another name than the one worked out here.
  QByteArray report(const QString& chosen = "run") {
    prompt.fileNames << dir + "/" + chosen;
    // False if the dialog has no slot of this name, which would otherwise look like a missing
    // file.
    EXPECT_TRUE(QMetaObject::invokeMethod(&dialog, "handle_WriteStatistics"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Repeats the naming rule expected of the slot: ".txt" anywhere in the name is enough. "run"
    // is read back as "run.txt", "old.txt.bak" under its own name.
    return contents(dir + "/" + (chosen.contains(".txt") ? chosen : chosen + ".txt"));
  }

  Voxmend_DialogImpl dialog;
  ScriptedPrompt prompt;
  QString dir = tempDir();
};

TEST_F(Statistics, DefaultsWithActiveObject) {
  addCloud("bunny", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {});
  SignalCounter counter;
  const QByteArray text = report();
  ASSERT_EQ(prompt.fileCalls.size(), 1u);
  EXPECT_TRUE(prompt.fileCalls[0].save);
  // The suggested name is fixed and, unlike for the points file, does not follow the object.
  EXPECT_EQ(prompt.fileCalls[0].startName, "Stats");
  EXPECT_EQ(prompt.fileCalls[0].filter, "Statistical Data (*.txt)");
  EXPECT_EQ(text, QByteArray("Surface Reconstruction Stats:\r\n"
                             "=============================\r\n"
                             "\r\n"
                             "Input Model:\r\n"
                             "============\r\n"
                             "Object Name: bunny\r\n"
                             "Number of Surfels: 4\r\n") +
                      defaultsAfterModel);
  // Writing a report must not make the rest of the program believe the scene has changed.
  EXPECT_TRUE(counter.order.empty());
  EXPECT_TRUE(prompt.warnings.empty());
}

TEST_F(Statistics, NoActiveObjectSkipsTheModel) {
  // The whole input model section goes, title included, so the blank line that opens the shared
  // text follows the rule under the main title.
  EXPECT_EQ(report(), QByteArray("Surface Reconstruction Stats:\r\n"
                                 "=============================\r\n") +
                          defaultsAfterModel);
}

TEST_F(Statistics, ValuesAsTheyStandAndOptionalLines) {
  // Unchecked boxes are reported in two ways: blending keeps its line and says "Not checked",
  // while the boxes for moving least squares lose their line altogether.
  dialog.MLSRecalculateNormalsCheckBox->setChecked(false);
  dialog.MLSApproximationCheckBox->setChecked(true);
  dialog.MLSAdjustNormalsCheckBox->setChecked(false);
  dialog.BlendingCheckBox->setChecked(false);
  // The text of the field goes into the report as it stands, without being parsed as a number.
  dialog.BBoxSizeLineEdit->setText("not a number");
  // The slider counts in thousandths: 333 is reported as 0.333.
  dialog.PSVariationInfluenceSlider->setValue(333);
  dialog.MLSPolynomialFilterComboBox->setCurrentIndex(1);
  const QByteArray text = report();
  EXPECT_TRUE(text.contains("\tBounding Box Size: not a number\r\n"));
  EXPECT_TRUE(text.contains("\tPerform Blending: Not checked\r\n"));
  EXPECT_TRUE(text.contains("\tVariation Influence: 0.333\r\n"));
  EXPECT_FALSE(text.contains("Recalculate Normals"));
  EXPECT_FALSE(text.contains("Adjust Normals"));
  // The approximation line alone ends with a bare line feed.
  EXPECT_TRUE(text.endsWith("\tNumber of Neighbors: 40\r\n"
                            "\tApproximation: Checked\n"
                            "\tPolynomial: 4th Degree Polynomial\r\n"));
}

TEST_F(Statistics, ExtensionCancelAndOpenFailure) {
  for (const char* chosen : {"run1", "old.txt.bak", "run2.txt"}) {
    EXPECT_TRUE(report(chosen).startsWith("Surface Reconstruction Stats:\r\n")) << chosen;
  }
  EXPECT_FALSE(QFile::exists(dir + "/old.txt.bak.txt"));
  const int files = QDir(dir).entryList(QDir::Files).size();
  // One file per name, so no choice left a second file behind under another ending.
  EXPECT_EQ(files, 3);

  // The loop used up its queued names, so this prompt has no answer.
  QMetaObject::invokeMethod(&dialog, "handle_WriteStatistics");  // cancelled
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), files);
  EXPECT_TRUE(prompt.warnings.empty());

  // The parent directory does not exist, so opening fails; the warning names the path with ".txt"
  // already added.
  prompt.fileNames << dir + "/no/such/dir/stats";
  QMetaObject::invokeMethod(&dialog, "handle_WriteStatistics");
  ASSERT_EQ(prompt.warnings.size(), 1u);
  EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
  EXPECT_EQ(prompt.warnings[0].text, "The file could not be opened for writing.\n\n" + dir + "/no/such/dir/stats.txt");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
