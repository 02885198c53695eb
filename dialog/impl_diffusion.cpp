#include "dialog/Voxmend_DialogImpl.h"

// Placeholder bodies until this subsystem is built.

void Voxmend_DialogImpl::handle_FilterChanged(const QString& text) { Voxmend_DialogBase::handle_FilterChanged(text); }
void Voxmend_DialogImpl::handle_Smoother() { Voxmend_DialogBase::handle_Smoother(); }
void Voxmend_DialogImpl::handle_FindBoundaryNodes() { Voxmend_DialogBase::handle_FindBoundaryNodes(); }
void Voxmend_DialogImpl::handle_ClearBoundaryNodes() { Voxmend_DialogBase::handle_ClearBoundaryNodes(); }
void Voxmend_DialogImpl::handle_FillHoles() { Voxmend_DialogBase::handle_FillHoles(); }
void Voxmend_DialogImpl::handle_ExpandOctree() { Voxmend_DialogBase::handle_ExpandOctree(); }
void Voxmend_DialogImpl::readFilterWeights(Octree&) {}
