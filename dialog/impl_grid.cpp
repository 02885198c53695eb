/*
 * Builds, replaces, frees and draws the distance grid. A calculation takes the active object's
 * surfels through createDistanceField to replaceGrid, which adds the narrow band and takes
 * ownership, and ends in the plane selection that restarts the slider and draws. The octree, band,
 * particles and grid file are held by raw pointers, and releaseGrid frees them together,
 * dependants first. Drawing follows slicePlane and the slider, and does nothing while there is no
 * octree.
 */
#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/lineedit.h"
#include "dialog/outofmemory.h"
#include "dialog/waitcursor.h"
#include "distancefield/distancefield.h"
#include "distancefield/gridfile.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"
#include "host/pointcloud.h"
#include "host/scene.h"
#include "reconstruction/particlesimulation.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

// A text that matches none of the four names keeps the method chosen before.
void Voxmend_DialogImpl::handle_CalculationMethod(const QString& text) {
  // By text: the combo box lists the methods in another order.
  if (text == "Tangent Plane Estimation") distanceMethod = TangentPlane;
  else if (text == "Weighted Least Squares") distanceMethod = WeightedLeastSquares;
  else if (text == "Optimized Weighted Least Squares") distanceMethod = OptimizedWeightedLeastSquares;
  else if (text == "Next Point") distanceMethod = NextPoint;
}

void Voxmend_DialogImpl::handle_ResolutionChanged(const QString& text) {
  static const char* const items[] = {"16x16x16", "32x32x32", "64x64x64", "128x128x128", "256x256x256", "512x512x512"};
  // The depth is the power of two of the side: "128x128x128" is entry 3, giving depth 7, and 2^7 =
  // 128. An existing octree keeps its own depth; the new value counts from the next calculation.
  for (int i = 0; i < 6; ++i)
    if (text == items[i]) octreeDepth = 4 + i;
}

void Voxmend_DialogImpl::handle_CalculateGrid() {
  guardMemory(this, "building the grid", [&] {
    WaitCursor wait;
    qDebug("Volumetric grid generation");
    QElapsedTimer timer;
    timer.start();

    std::vector<Vector3D> positions, normals;
    if (Object* object = Scene::getInstance()->getActiveObject()) {
      PointCloud cloud = toPointCloud(*object->getSurfelCollection());
      positions = std::move(cloud.positions);
      normals = std::move(cloud.normals);
    }
    Vector3D boxMin, boxMax;
    boundingBox(positions.data(), static_cast<int>(positions.size()), boxMin, boxMax);
    // Coinciding corners leave no volume to divide. This test stands before releaseGrid, so the
    // present grid survives it.
    if (boxMin == boxMax) return;

    // The old grid is freed before the new one is computed, so the two do not share memory. From
    // here on a refused box factor or a failed calculation leaves the dialog without a grid.
    releaseGrid();

    DistanceFieldParams params;
    params.depth = octreeDepth;
    params.method = static_cast<DistanceMethod>(distanceMethod);
    params.neighbourCount = DistanceFieldNofNeighborsSpinBox->value();
    params.narrowBandWidth = NarrowBandSpinBox->value();
    if (!readFloat(BBoxSizeLineEdit, params.boxFactor, "1.0",
                   [](float f) { return f > 0.0f && std::isfinite(f); }))
      return;

    QString error;
    // The points are moved into the call, so positions and normals must not be used after it.
    std::unique_ptr<Octree> grid = createDistanceField(std::move(positions), std::move(normals), params, &error);
    if (!grid) {
      qWarning("%s", qPrintable(error));
      return;
    }

    qDebug("%s", "");
    qDebug("Time for volumetric grid generation elapsed: %d ms", static_cast<int>(timer.elapsed()));
    qDebug("%s", "");
    timer.restart();
    qDebug("%s", "");
    qDebug("Narrow band calculation");
    replaceGrid(std::move(grid), nullptr);
    qDebug("Time for narrow band calculation elapsed: %d ms", static_cast<int>(timer.elapsed()));

    // The new grid may have another depth, so the slider range has to be set again; selecting the
    // YZ plane does that and draws slice 0.
    handle_YZPlane();
  });
}

void Voxmend_DialogImpl::replaceGrid(std::unique_ptr<Octree> grid, std::unique_ptr<GridFile> file) {
  releaseGrid();
  // The band before the grid is taken: when memory runs out building it, the
  // dialog is left with no grid rather than a grid without its band.
  auto band = std::make_unique<NarrowBand>(grid.get());
  // If this throws, the band is destroyed before the octree it refers to, because locals go before
  // parameters.
  band->buildNarrowBand();
  octree = grid.release();
  if (file) {
    // The file object only points at the octree; releaseGrid deletes the two separately.
    file->octree = octree;
    gridFile = file.release();
  }
  narrowBand = band.release();
}

void Voxmend_DialogImpl::handle_ClearGrid() {
  WaitCursor wait;
  releaseGrid();
  qDebug("Volumetric grid deleted");
}

// Can be called with nothing held, and twice in a row: deleting null does nothing and each pointer
// is reset. handle_CalculateGrid relies on this, as replaceGrid releases again.
void Voxmend_DialogImpl::releaseGrid() {
  // The particles and the band refer to the octree: drop them first.
  delete particleSimulation;
  particleSimulation = nullptr;
  delete narrowBand;
  narrowBand = nullptr;
  delete octree;
  octree = nullptr;
  delete gridFile;
  gridFile = nullptr;
}

void Voxmend_DialogImpl::showPlane(int plane) {
  // Stored even without a grid, so that later redraws use the chosen plane.
  slicePlane = plane;
  // The buttons are not exclusive: the other two off first, then this one on.
  QRadioButton* const buttons[3] = {XYPlaneRadioButton, XZPlaneRadioButton, YZPlaneRadioButton};
  // The plane constants index both arrays, so plane must be 0 to 2 in the order of buttons. YZ,
  // for example, takes the last row and switches off XZ and XY.
  static const int offOrder[3][2] = {{YZ, XZ}, {YZ, XY}, {XZ, XY}};  // by plane: XY, XZ, YZ
  for (int other : offOrder[plane]) buttons[other]->setChecked(false);
  buttons[plane]->setChecked(true);
  if (!octree) return;
  // Slices count from 0: depth 7 gives 128 slices and a maximum of 127.
  DistanceFieldSlider->setMaximum((1 << octree->depth) - 1);
  DistanceFieldSlider->setValue(0);
  // Drawn explicitly, since a slider already at 0 emits no valueChanged when set to 0.
  updateSliceView(DistanceFieldSlider->value(), plane);
}

void Voxmend_DialogImpl::handle_XYPlane() {
  WaitCursor wait;
  showPlane(XY);
}

void Voxmend_DialogImpl::handle_YZPlane() {
  WaitCursor wait;
  showPlane(YZ);
}

void Voxmend_DialogImpl::handle_XZPlane() {
  WaitCursor wait;
  showPlane(XZ);
}

void Voxmend_DialogImpl::handle_SliderValueChanged(int) { updateSliceView(DistanceFieldSlider->value(), slicePlane); }

void Voxmend_DialogImpl::handle_DisableHoleMarker() {
  WaitCursor wait;
  updateSliceView(DistanceFieldSlider->value(), slicePlane);
}

void Voxmend_DialogImpl::updateSliceView(int slice, int plane) {
  if (!octree) return;
  // The old pixmap is deleted only after the label has the new one. If rendering throws,
  // slicePixmap still points to a live pixmap.
  QPixmap* previous = slicePixmap;
  const QImage image = renderSlice(*octree, plane, slice, octree->depth, !DisableHoleMarkerCheckBox->isChecked());
  slicePixmap = new QPixmap(QPixmap::fromImage(image, Qt::AutoColor));
  DistanceFieldPixmapLabel->setPixmap(*slicePixmap);
  delete previous;
}
