#pragma once
// Thinning of a cloud far denser than the grid it is repaired on: the points
// that share a small voxel become one, at their mean position with their
// mean normal. A field at a given depth resolves nothing finer than its
// cell, so points beyond a few per cell only cost time and memory in the
// cleaning and the field.

#include "host/pointcloud.h"

#include <QString>

#include <cstddef>
#include <cstdint>

struct ThinningParams {
  double voxel = 0.0;     //!< voxel edge in the cloud's units, finite and > 0
  //! Thin only when the voxels hold at most this share of the points, 0..1:
  //! a cloud the voxels barely merge keeps every measured point.
  double maxShare = 0.5;
  int threads = 0;        //!< 0 = all cores, 0..1024; the result does not depend on it
};

struct ThinningReport {
  size_t input = 0;       //!< points before
  size_t kept = 0;        //!< points after (input when not thinned)
  bool thinned = false;   //!< the cloud was replaced by the voxel means
  double voxel = 0.0;
};

// Replaces the points of every voxel (a grid of edge p.voxel, in the order of
// the voxels along a space-filling curve) by their mean position and the
// normalised sum of their normals; a voxel of one point keeps it bit for bit,
// one whose normals cancel keeps its first point's normal. Points far outside
// the cloud's bulk (over a million voxels away) are never merged. Leaves the
// cloud as it is when it would keep more than p.maxShare of the points.
// False with *error for bad parameters (cloud unchanged).
bool thinCloud(PointCloud& cloud, const ThinningParams& p, ThinningReport& report, QString* error);

// Edge of the voxel that puts perCell voxels along the finest cell of a grid
// of that depth, band width and box factor (see rootHalfSize) over this
// cloud, its extent taken between the 0.1% and 99.9% quantiles of each axis
// so that a few far outliers do not coarsen it. 0 for fewer than two points.
double thinningVoxel(const PointCloud& cloud, int depth, int narrowBandWidth, float boxFactor, int perCell);

// The low 21 bits of v spread to every third bit: interleaving three axes
// gives a key along a space-filling curve.
uint64_t spreadBits(uint64_t v);
