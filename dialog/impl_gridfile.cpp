#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/outofmemory.h"
#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "distancefield/gridfile.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"
#include "distancefield/statistics.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

  // Written beside the target and renamed over it only once complete, so a
  // failed save leaves the previous grid as it was. A device or directory
  // under the name cannot be replaced that way.
  const QFileInfo target(GridFileName);
  QSaveFile file(GridFileName);
  const bool opened = (!target.exists() || target.isFile()) && file.open(QIODevice::WriteOnly);
  const bool written = opened && gridFile->writeGrid(&file) && file.commit();
  delete gridFile;
  gridFile = nullptr;
  if (!opened)
    dialogPrompt().warning(this, "I/O Error", QString("The file could not be opened for writing.\n\n") + GridFileName);
  else if (!written)
    dialogPrompt().warning(this, "I/O Error", QString("The file could not be written.\n\n") + GridFileName);
}

void Voxmend_DialogImpl::handle_LoadGrid() {
  guardMemory(this, "loading the grid", [&] {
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

    replaceGrid(std::move(loaded), std::move(reader));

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
  });
}
