#pragma once
// Hand-built grids for the reconstruction tests: an octree subdivided
// uniformly to its depth whose shared corners hold an analytic field, every
// cell marked complete. The root cube is dyadic (centre 0, half size a power
// of two), so cells compute bit-identical positions for a shared vertex.

#include "distancefield/octree.h"
#include "tests/common/octreefixture.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace fieldgrid {

using Field = std::function<float(const Vector3D&)>;

using octreefixture::forEach;

inline std::unique_ptr<Octree> make(int depth, const Field& field, float halfSize = 1.0f, float bandCells = 4.0f) {
  auto t = octreefixture::make(depth, halfSize);
  t->narrowBandDistance = bandCells * t->cellSize[depth];
  octreefixture::subdivideAll(*t);
  const Octree& tree = *t;
  octreefixture::fillCorners(
      *t, [&](uint32_t x, uint32_t y, uint32_t z) { return field(tree.vertexPosition(x, y, z)); });
  return t;
}

inline Field sphere(float radius, Vector3D centre = Vector3D()) {
  return [=](const Vector3D& p) { return (p - centre).getLength() - radius; };
}

// Around the z axis.
inline Field torus(float major, float minor) {
  return [=](const Vector3D& p) {
    const float ring = std::sqrt(p.x * p.x + p.y * p.y) - major;
    return std::sqrt(ring * ring + p.z * p.z) - minor;
  };
}

inline Field plane(float height) {
  return [=](const Vector3D& p) { return p.z - height; };
}

// A single-cell grid (the root is the finest cell) with the given corner values.
inline std::unique_ptr<Octree> singleCell(const float values[8]) {
  auto t = make(0, [](const Vector3D&) { return 1.0f; });
  for (int c = 0; c < 8; ++c) *t->root->cornerValue(c) = values[c];
  return t;
}

}  // namespace fieldgrid
