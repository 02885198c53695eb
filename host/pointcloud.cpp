/*
 * Converts between raw coordinate arrays, point clouds and surfel collections. Raw doubles are
 * split into one double origin and float offsets, while the conversions to and from a collection
 * handle the offsets alone. A caller that needs absolute coordinates after passing through a
 * collection must keep the origin itself.
 */
#include "host/pointcloud.h"

#include "host/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

PointCloud makePointCloud(const double* xyz, const float* normalsXyz, size_t count) {
  PointCloud cloud;
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<double>::infinity();
    hi[a] = -std::numeric_limits<double>::infinity();
  }
  for (size_t i = 0; i < count; ++i) {
    const double* p = xyz + 3 * i;
    // An infinite bound would make the origin non-finite, so such a point is left out of the box.
    // It still gets its slot below, which keeps indices equal to the input's.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  // Without a finite point lo stays above hi and the origin is 0. For x from 1000000 to 1000010
  // the origin is 1000005 and the offsets run from -5 to 5.
  for (int a = 0; a < 3; ++a) cloud.origin[a] = lo[a] <= hi[a] ? 0.5 * (lo[a] + hi[a]) : 0.0;
  cloud.positions.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const double* p = xyz + 3 * i;
    // Subtracted in double first; casting the full coordinate would already round it.
    cloud.positions[i] = Vector3D(static_cast<float>(p[0] - cloud.origin[0]), static_cast<float>(p[1] - cloud.origin[1]),
                                  static_cast<float>(p[2] - cloud.origin[2]));
  }
  if (normalsXyz) {
    cloud.normals.resize(count);
    for (size_t i = 0; i < count; ++i)
      cloud.normals[i] = Vector3D(normalsXyz[3 * i], normalsXyz[3 * i + 1], normalsXyz[3 * i + 2]);
  }
  return cloud;
}

PointCloud toPointCloud(const SurfelCollection& collection) {
  PointCloud cloud;
  const int n = collection.getNofSurfels();
  cloud.positions.reserve(static_cast<size_t>(n));
  cloud.normals.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const SurfelInterface* s = collection.getSurfel(i);
    cloud.positions.push_back(s->getPosition());
    cloud.normals.push_back(s->getNormal());
  }
  return cloud;
}

void appendToCollection(const PointCloud& cloud, SurfelCollection& collection, float radius) {
  const bool withNormals = cloud.hasNormals();
  for (size_t i = 0; i < cloud.size(); ++i) {
    SurfelInterface* s = collection.addSurfel(false);
    s->setPosition(cloud.positions[i]);
    if (withNormals) s->setNormal(cloud.normals[i]);
    s->setRadius(radius);
    s->setDiffuseColor(0xffffffffu);
    s->setSpecularColor(0xffffffffu);
  }
}
