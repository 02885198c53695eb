// The controller's frame: its initial state, its meta-object, the wait cursor
// around every operation and slots that find nothing to work on.
#include "dialog/Voxmend_DialogImpl.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFile>
#include <QLabel>
#include <QMetaMethod>

#include <gtest/gtest.h>

#include <unistd.h>

#include <unistd.h>

namespace {

// Called once on a fresh dialog and again after the scene has changed, so a dialog that reacted to
// the scene would fail the second time.
void expectInitialState(const Voxmend_DialogImpl& d) {
  EXPECT_EQ(seam(d).octree, nullptr);
  EXPECT_EQ(seam(d).narrowBand, nullptr);
  EXPECT_EQ(seam(d).slicePixmap, nullptr);
  EXPECT_EQ(seam(d).particleSimulation, nullptr);
  EXPECT_EQ(seam(d).gridFile, nullptr);
  // 7 agrees with the resolution the form preselects, 128x128x128, as 2 to the power of 7 is 128.
  EXPECT_EQ(seam(d).octreeDepth, 7);
  EXPECT_EQ(seam(d).slicePlane, 2);
  EXPECT_EQ(seam(d).distanceMethod, 0);
  EXPECT_EQ(seam(d).polynomialDegree, 3);
}

TEST(Controller, InitialStateAndSceneUntouched) {
  resetScene();
  // Added before the counter and the log exist, so its own signals and messages are not held
  // against the dialog.
  Object* existing = addCloud("existing", {{0, 0, 0}, {1, 1, 1}}, {});
  SignalCounter counter;
  LogCapture log;
  Voxmend_DialogImpl dialog;
  expectInitialState(dialog);
  EXPECT_TRUE(log.warningLines().isEmpty()) << log.warningLines().join("|").toStdString();
  // An empty order list means the constructor caused none of the four counted scene signals.
  EXPECT_TRUE(counter.order.empty());
  EXPECT_EQ(Scene::getInstance()->getNofObjects(), 1);
  EXPECT_EQ(existing->getSurfelCollection()->getNofSurfels(), 2);
  // The slice view keeps the form's picture until a grid exists.
  EXPECT_EQ(dialog.DistanceFieldPixmapLabel->pixmap().size(), QSize(250, 250));

  // Nothing listens to the scene.
  addCloud("another", {{2, 2, 2}}, {});
  Scene::getInstance()->removeObject(existing, true);
  expectInitialState(dialog);
  resetScene();
}

TEST(Controller, MetaObjectRedeclaresTheSlotsInOrder) {
  const QMetaObject& meta = Voxmend_DialogImpl::staticMetaObject;
  EXPECT_STREQ(meta.className(), "Voxmend_DialogImpl");
  ASSERT_NE(meta.superClass(), nullptr);
  EXPECT_STREQ(meta.superClass()->className(), "Voxmend_DialogBase");
  // These are signatures as the meta-object stores them, in normalised form: a const QString&
  // parameter is listed as plain QString.
  const char* order[] = {
      "handle_BilateralSmoothing()", "handle_SmoothNormals()", "handle_RemoveCorruptSurfels()",
      "handle_ClassifyBadNormals()", "handle_ToleranceValueSliderChanged(int)",
      "handle_ToleranceValueLineEditChanged(QString)", "handle_FlipSelectedNormals()", "handle_RemoveBadNormals()",
      "handle_CenterOfMass()", "handle_CenterOfMassRemoveSelected()", "handle_FlipAllNormals()",
      "handle_CalculationMethod(QString)", "handle_ResolutionChanged(QString)", "handle_CalculateGrid()",
      "handle_ClearGrid()", "handle_FilterChanged(QString)", "handle_Smoother()", "handle_FindBoundaryNodes()",
      "handle_ClearBoundaryNodes()", "handle_FillHoles()", "handle_ExpandOctree()",
      "handle_GenerateSurfelSurface()", "handle_InitParticleSimulation()", "handle_Repel()",
      "handle_GenerateMesh()", "handle_MLS()", "handle_PolynomialChanged(QString)", "handle_XYPlane()",
      "handle_YZPlane()", "handle_XZPlane()", "handle_SliderValueChanged(int)", "handle_DisableHoleMarker()",
      "handle_WriteFile()", "handle_ReadFile()", "handle_LoadGrid()", "handle_SaveGrid()",
      "handle_WriteStatistics()"};
  QStringList own;
  // Counting starts at methodOffset to leave out inherited methods. The base class declares slots
  // of the same names, so starting at 0 would list them a second time.
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    if (meta.method(i).methodType() == QMetaMethod::Slot) own << QString::fromLatin1(meta.method(i).methodSignature());
  QStringList expected;
  for (const char* s : order) expected << s;
  // Comparing whole lists catches a missing slot, an extra one and a changed order alike.
  EXPECT_EQ(own, expected);
}

// Records the cursor that is up while the slot asks, and whom it asks for.
class CursorSpyPrompt : public ScriptedPrompt {
public:
  // Each override records first and then hands over to the scripted prompt, so queued answers and
  // call records work as they do without the spy.
  QString getSaveFileName(QWidget* parent, const QString& start, const QString& filter) override {
    record(parent);
    return ScriptedPrompt::getSaveFileName(parent, start, filter);
  }
  QString getOpenFileName(QWidget* parent, const QString& start, const QString& filter) override {
    record(parent);
    return ScriptedPrompt::getOpenFileName(parent, start, filter);
  }
  void warning(QWidget* parent, const QString& caption, const QString& text) override {
    record(parent);
    ScriptedPrompt::warning(parent, caption, text);
  }
  std::vector<int> shapes;  // -1: no override cursor
  std::vector<QWidget*> parents;

private:
  void record(QWidget* parent) {
    // overrideCursor gives the top of the application's cursor stack, or null when the stack is
    // empty. The shapes in Qt's enumeration start at 0, so -1 cannot be mistaken for one.
    const QCursor* c = QApplication::overrideCursor();
    shapes.push_back(c ? static_cast<int>(c->shape()) : -1);
    parents.push_back(parent);
  }
};

// Each file slot asks for a name, fails to open it and says so: all of it
// under the wait cursor and with the controller as the boxes' parent.
TEST(Controller, FileSlotsRunUnderTheWaitCursor) {
  resetScene();
  Voxmend_DialogImpl dialog;
  CursorSpyPrompt prompt;
  // The temporary directory exists but the folders below it do not, so opening fails for reading
  // as well as for writing.
  const QString unreachable = tempDir() + "/no/such/dir/file";
  for (const char* slot : {"handle_WriteFile", "handle_ReadFile", "handle_WriteStatistics"}) {
    prompt.shapes.clear();
    prompt.parents.clear();
    // Each round queues one name and the prompt takes it out again, so the queue is empty when the
    // next slot starts.
    prompt.fileNames << unreachable;
    // invokeMethod returns false when no slot has that name. Dialog and test live in the same
    // thread, so the slot has finished when the call returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, slot)) << slot;
    // Two entries are expected: the question for the file name, then the warning that opening
    // failed. Both must see the wait cursor.
    EXPECT_EQ(prompt.shapes, (std::vector<int>{Qt::WaitCursor, Qt::WaitCursor})) << slot;
    EXPECT_EQ(prompt.parents, (std::vector<QWidget*>{&dialog, &dialog})) << slot;
    // Null means the cursor stack is empty again, so the slot has taken back as many cursors as it
    // set, even on its failure path.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << slot;
  }
  // The warnings are not cleared between rounds, so three in total means one per slot.
  EXPECT_EQ(prompt.warnings.size(), 3u);
  resetScene();
}

// A file that opens but takes no bytes (a full disk) once passed for saved.
TEST(Controller, WritesThatFailAfterOpeningAreReported) {
  // On Linux this device opens normally and then refuses each write with a "no space left" error,
  // which is the case wanted here. Systems without it skip the test.
  if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  resetScene();
  addCloud("c", {{1, 2, 3}}, {{0, 0, 1}});
  Voxmend_DialogImpl dialog;
  ScriptedPrompt prompt;
  const QString dir = tempDir();
  const struct {
    const char* slot;
    const char* file;
  } cases[] = {{"handle_WriteFile", "full.pwn"}, {"handle_WriteStatistics", "full.txt"}};
  for (const auto& c : cases) {
    const QString path = dir + "/" + c.file;
    // The link gives the device an ordinary path with the file ending each slot works with.
    // encodeName turns the path into the bytes the system call expects.
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(path).constData()), 0) << c.file;
    prompt.warnings.clear();
    prompt.fileNames << path;
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, c.slot)) << c.slot;
    // Must stop the test on failure, since the next lines read the first element. Clearing the
    // list above makes this the count of one slot alone.
    ASSERT_EQ(prompt.warnings.size(), 1u) << c.slot;
    EXPECT_EQ(prompt.warnings[0].caption, "I/O Error") << c.slot;
    EXPECT_EQ(prompt.warnings[0].text, "The file could not be written.\n\n" + path) << c.slot;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.slot;
  }
  resetScene();
}

// Without an active object and without a grid, every operation finds nothing
// to do: no state changes, no message box, and the cursor comes back.
TEST(Controller, OperationsWithNothingToWorkOn) {
  resetScene();
  const QString previousDir = QDir::currentPath();
  QDir::setCurrent(tempDir());  // in case an operation writes its fixed file name
  Voxmend_DialogImpl dialog;
  ScriptedPrompt prompt;
  LogCapture log;
  const char* plain[] = {"handle_BilateralSmoothing", "handle_SmoothNormals", "handle_RemoveCorruptSurfels",
                         "handle_ClassifyBadNormals", "handle_FlipSelectedNormals", "handle_RemoveBadNormals",
                         "handle_CenterOfMass", "handle_CenterOfMassRemoveSelected", "handle_FlipAllNormals",
                         "handle_CalculateGrid", "handle_ClearGrid", "handle_Smoother", "handle_FindBoundaryNodes",
                         "handle_ClearBoundaryNodes", "handle_FillHoles", "handle_ExpandOctree",
                         "handle_GenerateSurfelSurface", "handle_InitParticleSimulation", "handle_Repel",
                         "handle_GenerateMesh", "handle_MLS", "handle_XYPlane", "handle_YZPlane", "handle_XZPlane",
                         "handle_DisableHoleMarker", "handle_SaveGrid"};
  // One dialog goes through the whole list, so each slot meets the state its predecessors left.
  // Checking after each call names the first slot that breaks a rule.
  for (const char* slot : plain) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, slot)) << slot;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << slot;
    EXPECT_EQ(seam(dialog).octree, nullptr) << slot;
    EXPECT_EQ(seam(dialog).narrowBand, nullptr) << slot;
    EXPECT_EQ(seam(dialog).particleSimulation, nullptr) << slot;
  }
  // The type given to Q_ARG has to match the stored signature, so the slots that take const
  // QString& are called with QString. A mismatch would make invokeMethod return false.
  ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "handle_ToleranceValueSliderChanged", Q_ARG(int, 1500)));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "handle_ToleranceValueLineEditChanged", Q_ARG(QString, "1.5")));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "handle_SliderValueChanged", Q_ARG(int, 10)));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(prompt.warnings.empty());
  EXPECT_EQ(Scene::getInstance()->getNofObjects(), 0);
  EXPECT_EQ(seam(dialog).slicePlane, 1);  // a choice, kept without a grid: XZ came last
  EXPECT_EQ(seam(dialog).octreeDepth, 7);
  // The working directory belongs to the whole process, so without this later tests would run
  // inside the temporary one.
  QDir::setCurrent(previousDir);
}

}  // namespace
