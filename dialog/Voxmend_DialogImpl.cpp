#include "dialog/Voxmend_DialogImpl.h"

#include <QComboBox>

Voxmend_DialogImpl::Voxmend_DialogImpl(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : Voxmend_DialogBase(parent, name, modal, flags) {
  octree = nullptr;
  narrowBand = nullptr;
  slicePixmap = nullptr;
  if (ResolutionComboBox) handle_ResolutionChanged(ResolutionComboBox->currentText());
  slicePlane = 2;
  gridFile = nullptr;
  distanceMethod = 0;
  particleSimulation = nullptr;
  polynomialDegree = 3;
}

Voxmend_DialogImpl::~Voxmend_DialogImpl() { releaseGrid(); }

void Voxmend_DialogImpl::handle_WriteFile() { Voxmend_DialogBase::handle_WriteFile(); }
void Voxmend_DialogImpl::handle_ReadFile() { Voxmend_DialogBase::handle_ReadFile(); }
void Voxmend_DialogImpl::handle_WriteStatistics() { Voxmend_DialogBase::handle_WriteStatistics(); }
