#include "dialog/Voxmend_DialogBase.h"

// TODO(dialog): build the form here.

Voxmend_DialogBase::Voxmend_DialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
  setObjectName(name ? name : "Voxmend_DialogBase");
  setModal(modal);
}

Voxmend_DialogBase::~Voxmend_DialogBase() = default;

void Voxmend_DialogBase::handle_BilateralSmoothing() { qWarning("Voxmend_DialogBase::handle_BilateralSmoothing(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CalculateGrid() { qWarning("Voxmend_DialogBase::handle_CalculateGrid(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CalculationMethod(const QString&) { qWarning("Voxmend_DialogBase::handle_CalculationMethod(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CenterOfMass() { qWarning("Voxmend_DialogBase::handle_CenterOfMass(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CenterOfMassRemoveSelected() { qWarning("Voxmend_DialogBase::handle_CenterOfMassRemoveSelected(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ClassifyBadNormals() { qWarning("Voxmend_DialogBase::handle_ClassifyBadNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ClearBoundaryNodes() { qWarning("Voxmend_DialogBase::handle_ClearBoundaryNodes(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ClearGrid() { qWarning("Voxmend_DialogBase::handle_ClearGrid(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_DisableHoleMarker() { qWarning("Voxmend_DialogBase::handle_DisableHoleMarker(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ExpandOctree() { qWarning("Voxmend_DialogBase::handle_ExpandOctree(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FillHoles() { qWarning("Voxmend_DialogBase::handle_FillHoles(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FilterChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_FilterChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FindBoundaryNodes() { qWarning("Voxmend_DialogBase::handle_FindBoundaryNodes(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FlipAllNormals() { qWarning("Voxmend_DialogBase::handle_FlipAllNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FlipSelectedNormals() { qWarning("Voxmend_DialogBase::handle_FlipSelectedNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_GenerateMesh() { qWarning("Voxmend_DialogBase::handle_GenerateMesh(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_GenerateSurfelSurface() { qWarning("Voxmend_DialogBase::handle_GenerateSurfelSurface(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_InitParticleSimulation() { qWarning("Voxmend_DialogBase::handle_InitParticleSimulation(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_LoadGrid() { qWarning("Voxmend_DialogBase::handle_LoadGrid(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_MLS() { qWarning("Voxmend_DialogBase::handle_MLS(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_PolynomialChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_PolynomialChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ReadFile() { qWarning("Voxmend_DialogBase::handle_ReadFile(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_RemoveBadNormals() { qWarning("Voxmend_DialogBase::handle_RemoveBadNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_RemoveCorruptSurfels() { qWarning("Voxmend_DialogBase::handle_RemoveCorruptSurfels(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_Repel() { qWarning("Voxmend_DialogBase::handle_Repel(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ResolutionChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_ResolutionChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_SaveGrid() { qWarning("Voxmend_DialogBase::handle_SaveGrid(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_SliderValueChanged(int) { qWarning("Voxmend_DialogBase::handle_SliderValueChanged(int): Not implemented yet!"); }
void Voxmend_DialogBase::handle_SmoothNormals() { qWarning("Voxmend_DialogBase::handle_SmoothNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_Smoother() { qWarning("Voxmend_DialogBase::handle_Smoother(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ToleranceValueLineEditChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_ToleranceValueLineEditChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ToleranceValueSliderChanged(int) { qWarning("Voxmend_DialogBase::handle_ToleranceValueSliderChanged(int): Not implemented yet!"); }
void Voxmend_DialogBase::handle_WriteFile() { qWarning("Voxmend_DialogBase::handle_WriteFile(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_WriteStatistics() { qWarning("Voxmend_DialogBase::handle_WriteStatistics(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_XYPlane() { qWarning("Voxmend_DialogBase::handle_XYPlane(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_XZPlane() { qWarning("Voxmend_DialogBase::handle_XZPlane(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_YZPlane() { qWarning("Voxmend_DialogBase::handle_YZPlane(): Not implemented yet!"); }
