#include "dialog/Voxmend_DialogImpl.h"

// Placeholder bodies until this subsystem is built.

void Voxmend_DialogImpl::handle_MLS() { Voxmend_DialogBase::handle_MLS(); }
void Voxmend_DialogImpl::handle_PolynomialChanged(const QString& text) { Voxmend_DialogBase::handle_PolynomialChanged(text); }
