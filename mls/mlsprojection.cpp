#include "mls/mlsprojection.h"

#include "host/neighbourhood.h"
#include "host/scene.h"

MLSProjection::MLSProjection(const MLSSettings& settings) : settings(settings) {}

MLSProjection::~MLSProjection() = default;

bool MLSProjection::setUp() {
  ready = false;
  scene = Scene::getInstance();
  object = scene->getActiveObject();
  if (!object) return false;
  collection = object->getSurfelCollection();
  surfelCount = collection->getNofSurfels();
  if (2 * static_cast<long long>(settings.neighbourCount) >= surfelCount) return false;

  const size_t n = static_cast<size_t>(surfelCount);
  positions.assign(n, Vector3D());
  normals.assign(n, Vector3D());
  projectedPositions.assign(n, Vector3D());
  projectedNormals.assign(n, Vector3D());
  size_t i = 0;
  for (currentSurfel = collection->getFirstSurfel(); currentSurfel && i < n; currentSurfel = collection->getNextSurfel(), ++i) {
    positions[i] = currentSurfel->getPosition();
    normals[i] = currentSurfel->getNormal();
  }
  neighbourHood = std::make_unique<NeighbourHood>(positions.data(), surfelCount, 10);
  projector = std::make_unique<MLSProjector>(neighbourHood.get(), surfelCount, positions.data(), normals.data(),
                                             projectedPositions.data(), projectedNormals.data(), settings);
  ready = true;
  return true;
}

void MLSProjection::apply() {
  if (!ready || !projector) return;
  projector->projectAll();
  size_t i = 0;
  const size_t n = static_cast<size_t>(surfelCount);
  for (currentSurfel = collection->getFirstSurfel(); currentSurfel && i < n; currentSurfel = collection->getNextSurfel(), ++i) {
    scene->setSurfelPosition(currentSurfel, projectedPositions[i], false);
    if (settings.adjustNormals) scene->setSurfelNormal(currentSurfel, projectedNormals[i], false);
  }
  projector.reset();
  scene->emitObjectModifiedSignal(false);
  scene->emitRenderFrameSignal();
}
