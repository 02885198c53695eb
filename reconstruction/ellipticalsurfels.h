#pragma once
// Elliptical marching cubes: every marching-cubes triangle of the field's
// level set becomes one elliptical surfel at its centroid, shaped by the
// ellipse through its corners scaled by sqrt(1.5).
//
// Watch for: degenerate triangles (zero area, or a covariance too close to
// singular for its size) yield no surfel; the others are unaffected.

#include "distancefield/octree.h"
#include "host/vector3d.h"

#include <vector>

// One triangle's surfel. The corners are in table order (a, b, c); the normal
// points to the side where the field is above the level.
struct EllipticalSurfel {
  Vector3D position;
  Vector3D normal;
  Vector3D axisOne;
  Vector3D axisTwo;
};

// False when an axis comes out of length 0, infinite or not a number.
bool ellipticalSurfel(const Vector3D& va, const Vector3D& vb, const Vector3D& vc, EllipticalSurfel& out);

struct EllipticalSurfelParams {
  // Level of the surfels, any value: one that is not a number yields none.
  float isoValue = 0.0f;
};

// Collects the surfels into arrays; building a host object from them is the
// caller's business.
class EllipticalMarchingCubes : public OctreeVisitor {
public:
  explicit EllipticalMarchingCubes(Octree* octree);
  ~EllipticalMarchingCubes() override;

  // Appends the surfels of the level, cells in traversal order, triangles in
  // table order.
  void collect(const EllipticalSurfelParams& params);
  bool visit(CellDescriptor& d) override;

  Octree* octree;
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;
  std::vector<Vector3D> axes;  // two per surfel
  float isoValue = 0.0f;
};
