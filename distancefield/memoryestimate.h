#pragma once
// What a distance field of a cloud will cost, before building it: the finest
// cells of the band from the cloud's extent and its point spacing, the nodes
// above them, and the bytes of the tree, the band and the per-point indexes.
//
// The spacing is the mean nearest-neighbour distance of a fixed sample; the
// surface area follows as for irregular (area-uniform) sampling, so a scan on
// a regular grid is overestimated rather than under. Expansion into holes is
// not counted: it adds at most the holes' volume of cells.

#include "host/pointcloud.h"
#include "host/vector3d.h"

#include <vector>

struct GridEstimate {
  double finestCells = 0.0;  //!< cells of the finest depth (the narrow band)
  double nodes = 0.0;        //!< all octree nodes, interior ones included
  double bytes = 0.0;        //!< peak bytes of the field, its band and the point indexes
};

// depth and bandWidth as the field takes them (4..9, 1..50; others are
// clamped to those), boxFactor > 0 (else 1). A cloud without two distinct
// finite positions gives all zeros.
GridEstimate estimateGrid(const std::vector<Vector3D>& positions, int depth, int bandWidth, float boxFactor);
GridEstimate estimateGrid(const PointCloud& cloud, int depth, int bandWidth, float boxFactor);
