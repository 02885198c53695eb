/*
 * Moves the active object's surfels to the positions that projectMLS computes from a copy of them,
 * then redraws the scene. The surfels are not touched unless the projection reports success. The
 * polynomial degree is kept in polynomialDegree between the two slots.
 */
#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/outofmemory.h"
#include "dialog/waitcursor.h"
#include "host/pointcloud.h"
#include "host/scene.h"
#include "mls/mlsprojection.h"

#include <QCheckBox>
#include <QSpinBox>

void Voxmend_DialogImpl::handle_MLS() {
  guardMemory(this, "the projection", [&] {
    WaitCursor waitCursor;
    MLSSettings settings;
    settings.neighbourCount = MLSnofNeighboursSpinBox->value();
    // A partially checked box counts as on here and in the next two settings.
    settings.approximation = MLSApproximationCheckBox->checkState() != Qt::Unchecked;
    settings.recalculateNormals = MLSRecalculateNormalsCheckBox->checkState() != Qt::Unchecked;
    settings.adjustNormals = MLSAdjustNormalsCheckBox->checkState() != Qt::Unchecked;
    settings.polynomialDegree = polynomialDegree == 4 ? 4 : 3;
    Scene* scene = Scene::getInstance();
    Object* object = scene->getActiveObject();
    if (!object) return;
    SurfelCollection* collection = object->getSurfelCollection();
    PointCloud projected;
    if (!projectMLS(toPointCloud(*collection), settings, projected)) return;
    size_t i = 0;
    // Result i belongs to the i-th surfel, so this walk must visit the surfels in the order
    // toPointCloud copied them.
    for (SurfelInterface* s = collection->getFirstSurfel(); s && i < projected.size(); s = collection->getNextSurfel(), ++i) {
      s->setPosition(projected.positions[i]);
      // Without this setting the surfels move but keep their old normals.
      if (settings.adjustNormals) s->setNormal(projected.normals[i]);
    }
    scene->emitObjectModifiedSignal(false);
    scene->emitRenderFrameSignal();
  });
}

void Voxmend_DialogImpl::handle_PolynomialChanged(const QString& text) {
  if (text == QLatin1String("3rd Degree Polynomial"))
    polynomialDegree = 3;
  else if (text == QLatin1String("4th Degree Polynomial"))
    polynomialDegree = 4;
}
