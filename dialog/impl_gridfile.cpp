#include "dialog/Voxmend_DialogImpl.h"

// Placeholder bodies until this subsystem is built.

void Voxmend_DialogImpl::handle_LoadGrid() { Voxmend_DialogBase::handle_LoadGrid(); }
void Voxmend_DialogImpl::handle_SaveGrid() { Voxmend_DialogBase::handle_SaveGrid(); }
