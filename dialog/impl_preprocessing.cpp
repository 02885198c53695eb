#include "dialog/Voxmend_DialogImpl.h"

// Placeholder bodies until this subsystem is built.

void Voxmend_DialogImpl::handle_BilateralSmoothing() { Voxmend_DialogBase::handle_BilateralSmoothing(); }
void Voxmend_DialogImpl::handle_SmoothNormals() { Voxmend_DialogBase::handle_SmoothNormals(); }
void Voxmend_DialogImpl::handle_RemoveCorruptSurfels() { Voxmend_DialogBase::handle_RemoveCorruptSurfels(); }
void Voxmend_DialogImpl::handle_ClassifyBadNormals() { Voxmend_DialogBase::handle_ClassifyBadNormals(); }
void Voxmend_DialogImpl::handle_ToleranceValueSliderChanged(int value) { Voxmend_DialogBase::handle_ToleranceValueSliderChanged(value); }
void Voxmend_DialogImpl::handle_ToleranceValueLineEditChanged(const QString& text) { Voxmend_DialogBase::handle_ToleranceValueLineEditChanged(text); }
void Voxmend_DialogImpl::handle_FlipSelectedNormals() { Voxmend_DialogBase::handle_FlipSelectedNormals(); }
void Voxmend_DialogImpl::handle_RemoveBadNormals() { Voxmend_DialogBase::handle_RemoveBadNormals(); }
void Voxmend_DialogImpl::handle_CenterOfMass() { Voxmend_DialogBase::handle_CenterOfMass(); }
void Voxmend_DialogImpl::handle_CenterOfMassRemoveSelected() { Voxmend_DialogBase::handle_CenterOfMassRemoveSelected(); }
void Voxmend_DialogImpl::handle_FlipAllNormals() { Voxmend_DialogBase::handle_FlipAllNormals(); }
