#pragma once
// A plain oriented point cloud: what the readers produce and the algorithms
// take. Positions are float offsets from a double origin, so a scan far from
// the coordinate origin (georeferenced, 1e6 and beyond) keeps its shape: a
// float's step at 1e6 is 0.06, at the offset it is the scan's own precision.

#include "host/vector3d.h"

#include <array>
#include <cstddef>
#include <vector>

class SurfelCollection;

struct PointCloud {
  std::array<double, 3> origin = {0.0, 0.0, 0.0};  //!< added back to every position on output
  std::vector<Vector3D> positions;                  //!< relative to origin
  std::vector<Vector3D> normals;                    //!< unit or zero; empty when the source had none

  size_t size() const { return positions.size(); }
  bool empty() const { return positions.empty(); }
  bool hasNormals() const { return !normals.empty() && normals.size() == positions.size(); }

  // Absolute position of point i, in double.
  std::array<double, 3> absolute(size_t i) const {
    return {origin[0] + positions[i].x, origin[1] + positions[i].y, origin[2] + positions[i].z};
  }
};

// Builds a cloud from absolute double coordinates (xyz triples, count points)
// and optional normals (null for none): the origin is the centre of the
// finite coordinates' bounding box, so the float offsets are small.
PointCloud makePointCloud(const double* xyz, const float* normalsXyz, size_t count);

// Positions and normals of a collection in walk order (origin zero).
PointCloud toPointCloud(const SurfelCollection& collection);
// Appends one surfel per point (position relative to the origin as the host's
// surfels are float; normal, radius as given, colours white).
void appendToCollection(const PointCloud& cloud, SurfelCollection& collection, float radius);
