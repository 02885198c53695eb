#pragma once
// MLS projection of the host's active object: copies its surfels out, projects
// every one against the copies, and writes the results back in one pass.
//
// Refuses (does nothing, emits nothing) without an active object or when the
// object has no more than twice as many surfels as neighbours per fit.

#include "host/vector3d.h"
#include "mls/mlsprojector.h"

#include <memory>
#include <vector>

class NeighbourHood;
class Object;
class Scene;
class SurfelCollection;
class SurfelInterface;

class MLSProjection {
public:
  explicit MLSProjection(const MLSSettings& settings);
  ~MLSProjection();
  MLSProjection(const MLSProjection&) = delete;
  MLSProjection& operator=(const MLSProjection&) = delete;

  /// @brief Copies the active object's surfels and builds the neighbourhood
  /// and the projector. Answers whether apply() will run.
  bool setUp();
  /// @brief Projects, writes positions (and normals when adjusting) back in
  /// collection order, releases the projector and notifies the host. Does
  /// nothing unless setUp() answered true.
  void apply();
  bool isReady() const { return ready; }

private:
  Scene* scene = nullptr;
  Object* object = nullptr;
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;
  std::vector<Vector3D> projectedPositions;
  std::vector<Vector3D> projectedNormals;
  SurfelCollection* collection = nullptr;
  SurfelInterface* currentSurfel = nullptr;
  std::unique_ptr<MLSProjector> projector;
  std::unique_ptr<NeighbourHood> neighbourHood;
  int surfelCount = 0;
  MLSSettings settings;
  bool ready = false;
};
