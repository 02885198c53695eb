#pragma once
// The controller: the real bodies of the form's slots and the pipeline state
// that lives between two operations.
//
// The slot bodies are spread over impl_*.cpp by subsystem.

#include "dialog/Voxmend_DialogBase.h"

#include <memory>

class Octree;
class NarrowBand;
class ParticleSimulation;
class GridFile;
class QPixmap;

class Voxmend_DialogImpl : public Voxmend_DialogBase {
  Q_OBJECT
public:
  explicit Voxmend_DialogImpl(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                              Qt::WindowFlags flags = Qt::WindowFlags());
  ~Voxmend_DialogImpl() override;

  // Re-renders the slice view (impl_grid.cpp).
  void updateSliceView(int slice, int plane);

  // Releases the grid and everything derived from it (impl_grid.cpp).
  void releaseGrid();
  // Releases the grid and takes grid (and the file it was read from, if
  // any) in its place, with its narrow band (impl_grid.cpp).
  void replaceGrid(std::unique_ptr<Octree> grid, std::unique_ptr<GridFile> file = nullptr);
  // Copies the dialog's 27 filter cells into the octree (impl_diffusion.cpp).
  void readFilterWeights(Octree& t);

private:
  // The tests' one way to the state below (tests/common/dialogseam.h).
  friend struct DialogSeam;

  // Pipeline state.
  Octree* octree = nullptr;
  NarrowBand* narrowBand = nullptr;
  QPixmap* slicePixmap = nullptr;
  int octreeDepth = 7;
  int slicePlane = 2;
  ParticleSimulation* particleSimulation = nullptr;
  GridFile* gridFile = nullptr;
  int distanceMethod = 0;
  int polynomialDegree = 3;

  // Switches the radio buttons to plane, and with a grid restarts the
  // slider at slice 0 and re-renders (impl_grid.cpp).
  void showPlane(int plane);

private slots:
  // impl_preprocessing.cpp
  void handle_BilateralSmoothing() override;
  void handle_SmoothNormals() override;
  void handle_RemoveCorruptSurfels() override;
  void handle_ClassifyBadNormals() override;
  void handle_ToleranceValueSliderChanged(int) override;
  void handle_ToleranceValueLineEditChanged(const QString&) override;
  void handle_FlipSelectedNormals() override;
  void handle_RemoveBadNormals() override;
  void handle_CenterOfMass() override;
  void handle_CenterOfMassRemoveSelected() override;
  void handle_FlipAllNormals() override;
  // impl_grid.cpp
  void handle_CalculationMethod(const QString&) override;
  void handle_ResolutionChanged(const QString&) override;
  void handle_CalculateGrid() override;
  void handle_ClearGrid() override;
  // impl_diffusion.cpp
  void handle_FilterChanged(const QString&) override;
  void handle_Smoother() override;
  void handle_FindBoundaryNodes() override;
  void handle_ClearBoundaryNodes() override;
  void handle_FillHoles() override;
  void handle_ExpandOctree() override;
  // impl_reconstruction.cpp
  void handle_GenerateSurfelSurface() override;
  void handle_InitParticleSimulation() override;
  void handle_Repel() override;
  void handle_GenerateMesh() override;
  // impl_mls.cpp
  void handle_MLS() override;
  void handle_PolynomialChanged(const QString&) override;
  // impl_grid.cpp
  void handle_XYPlane() override;
  void handle_YZPlane() override;
  void handle_XZPlane() override;
  void handle_SliderValueChanged(int) override;
  void handle_DisableHoleMarker() override;
  // Voxmend_DialogImpl.cpp
  void handle_WriteFile() override;
  void handle_ReadFile() override;
  // impl_gridfile.cpp
  void handle_LoadGrid() override;
  void handle_SaveGrid() override;
  // Voxmend_DialogImpl.cpp
  void handle_WriteStatistics() override;
};
