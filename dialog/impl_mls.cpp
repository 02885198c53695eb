#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/waitcursor.h"
#include "mls/mlsprojection.h"

#include <QCheckBox>
#include <QSpinBox>

void Voxmend_DialogImpl::handle_MLS() {
  WaitCursor waitCursor;
  MLSSettings settings;
  settings.neighbourCount = MLSnofNeighboursSpinBox->value();
  settings.approximation = MLSApproximationCheckBox->checkState() != Qt::Unchecked;
  settings.recalculateNormals = MLSRecalculateNormalsCheckBox->checkState() != Qt::Unchecked;
  settings.adjustNormals = MLSAdjustNormalsCheckBox->checkState() != Qt::Unchecked;
  settings.polynomialDegree = polynomialDegree == 4 ? 4 : 3;
  MLSProjection projection(settings);
  if (projection.setUp()) projection.apply();
}

void Voxmend_DialogImpl::handle_PolynomialChanged(const QString& text) {
  if (text == QLatin1String("3rd Degree Polynomial"))
    polynomialDegree = 3;
  else if (text == QLatin1String("4th Degree Polynomial"))
    polynomialDegree = 4;
}
