#include "dialog/Voxmend_DialogImpl.h"

// Placeholder bodies until this subsystem is built.

void Voxmend_DialogImpl::handle_GenerateSurfelSurface() { Voxmend_DialogBase::handle_GenerateSurfelSurface(); }
void Voxmend_DialogImpl::handle_InitParticleSimulation() { Voxmend_DialogBase::handle_InitParticleSimulation(); }
void Voxmend_DialogImpl::handle_Repel() { Voxmend_DialogBase::handle_Repel(); }
void Voxmend_DialogImpl::handle_GenerateMesh() { Voxmend_DialogBase::handle_GenerateMesh(); }
