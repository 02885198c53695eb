#include "dialog/Voxmend_DialogImpl.h"

#include "distancefield/parallel.h"
#include "tests/common/dialogseam.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// The address sanitizer reserves more address space than any limit leaves.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Bytes of address space the process holds now (an upper bound of its data).
long long addressSpace() {
  long long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * sysconf(_SC_PAGESIZE);
}

// In a child process with little address space to spare, a depth-9 grid
// cannot be built: the slot must say so in a box and leave a dialog that
// still works, not end the host.
void calculateGridOutOfMemory() {
  resetScene();
  const shapes::Cloud c = shapes::sphere(20000);
  addCloud("sphere", c.positions, c.normals);
  Voxmend_DialogImpl dialog;
  ScriptedPrompt prompt;
  // One thread: with workers, a build under this limit has also ended on a
  // bus error instead of an allocation failure.
  setDefaultThreads(1);
  const rlimit limit{rlim_t(addressSpace() + (256ll << 20)), RLIM_INFINITY};
  if (setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(3);
  dialog.ResolutionComboBox->setCurrentIndex(dialog.ResolutionComboBox->findText("512x512x512"));
  emit dialog.ResolutionComboBox->textActivated("512x512x512");
  dialog.CalculateGridPushButton->click();
  if (prompt.warnings.size() != 1 || prompt.warnings[0].caption != "Out of Memory" ||
      !prompt.warnings[0].text.contains("building the grid") || seam(dialog).octree)
    std::_Exit(1);
  // The dialog goes on: a small grid still builds.
  dialog.ResolutionComboBox->setCurrentIndex(dialog.ResolutionComboBox->findText("16x16x16"));
  emit dialog.ResolutionComboBox->textActivated("16x16x16");
  dialog.CalculateGridPushButton->click();
  std::_Exit(seam(dialog).octree ? 0 : 2);
}

}  // namespace

TEST(MemorySlots, CalculateGridOutOfMemoryWarnsAndTheDialogGoesOn) {
  EXPECT_EXIT(calculateGridOutOfMemory(), ::testing::ExitedWithCode(0), "");
}
#endif
