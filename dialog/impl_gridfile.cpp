#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "distancefield/gridfile.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QSlider>

#include <memory>

namespace {
const char* const GridFileName = "VolGrid.grd";
}

void Voxmend_DialogImpl::handle_SaveGrid() {
  if (!octree) return;
  WaitCursor wait;
  delete gridFile;
  gridFile = new GridFile;
  gridFile->octree = octree;

  QFile file(GridFileName);
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (ok) {
    ok = gridFile->writeGrid(&file) && file.flush();
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
  }
  delete gridFile;
  gridFile = nullptr;
  if (!ok)
    dialogPrompt().warning(this, "I/O Error", QString("The file could not be opened for writing.\n\n") + GridFileName);
}

void Voxmend_DialogImpl::handle_LoadGrid() {
  WaitCursor wait;
  QElapsedTimer timer;
  timer.start();

  // Read into a new octree first: the current grid stays until the whole
  // file has been read and checked.
  auto reader = std::make_unique<GridFile>();
  QFile file(GridFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    dialogPrompt().warning(this, "I/O Error", QString("The file could not be opened for reading.\n\n") + GridFileName);
    return;
  }
  std::unique_ptr<Octree> loaded = reader->readGrid(&file);
  file.close();
  if (!loaded) {
    dialogPrompt().warning(this, "I/O Error",
                           QString("The file is not a valid volumetric grid.\n\n") + GridFileName + "\n\n" +
                               reader->errorText);
    return;
  }

  releaseGrid();
  octree = loaded.release();
  reader->octree = octree;
  gridFile = reader.release();

  narrowBand = new NarrowBand(octree);
  narrowBand->buildNarrowBand();

  slicePlane = YZ;
  XZPlaneRadioButton->setChecked(false);
  XYPlaneRadioButton->setChecked(false);
  YZPlaneRadioButton->setChecked(true);
  DistanceFieldSlider->setMaximum((1 << octree->depth) - 1);
  DistanceFieldSlider->setValue(0);
  updateSliceView(DistanceFieldSlider->value(), YZ);

  qDebug("Time elapsed for loading volumetric grid: %d ms", static_cast<int>(timer.elapsed()));
  qDebug("%s", "");
  OctreeStatistics stats;
  stats.compute(*octree);
  stats.print();
}
