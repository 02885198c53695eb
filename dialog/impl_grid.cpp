#include "dialog/Voxmend_DialogImpl.h"

// Placeholder bodies until this subsystem is built.

void Voxmend_DialogImpl::handle_CalculationMethod(const QString& text) { Voxmend_DialogBase::handle_CalculationMethod(text); }
void Voxmend_DialogImpl::handle_ResolutionChanged(const QString& text) { Voxmend_DialogBase::handle_ResolutionChanged(text); }
void Voxmend_DialogImpl::handle_CalculateGrid() { Voxmend_DialogBase::handle_CalculateGrid(); }
void Voxmend_DialogImpl::handle_ClearGrid() { Voxmend_DialogBase::handle_ClearGrid(); }
void Voxmend_DialogImpl::handle_XYPlane() { Voxmend_DialogBase::handle_XYPlane(); }
void Voxmend_DialogImpl::handle_YZPlane() { Voxmend_DialogBase::handle_YZPlane(); }
void Voxmend_DialogImpl::handle_XZPlane() { Voxmend_DialogBase::handle_XZPlane(); }
void Voxmend_DialogImpl::handle_SliderValueChanged(int value) { Voxmend_DialogBase::handle_SliderValueChanged(value); }
void Voxmend_DialogImpl::handle_DisableHoleMarker() { Voxmend_DialogBase::handle_DisableHoleMarker(); }
void Voxmend_DialogImpl::updateSliceView(int, int) {}
void Voxmend_DialogImpl::releaseGrid() {}
