#pragma once
// Outlier marking and removal of degenerate surfels.
//
// An outlier lies at least a tolerance times the mean spacing away from the
// centre of mass of its k nearest neighbours (itself included). The mean
// spacing always uses the nearest other surfel, whatever k is.

#include "host/vector3d.h"
#include "preprocessing/spacing.h"

#include <QString>

#include <vector>

class SurfelCollection;

struct OutlierParams {
  int neighbours = 10;     //!< k in the centre of mass, the surfel itself included, 1..99
  float tolerance = 5.0f;  //!< in mean spacings, any value: 0 or less (or not a number) marks every surfel
};

// False with *error naming the value and its range.
bool checkParams(const OutlierParams& params, QString* error);

// Outlier test on an array.
// @param k          neighbours in the centre of mass, the point itself included
// @param tolerance  in mean spacings; 0 or less marks every point. A point
//                   with a non-finite coordinate is always an outlier.
// @return one flag per point (1: outlier); empty when there are fewer than k
//         points or k < 1
std::vector<char> findOutliers(const std::vector<Vector3D>& positions, int k, float tolerance);

// findOutliers on the collection, setting or clearing MARKED on every surfel
// (in place, without notification) and the collection's flags bit.
// @return false with *error, changing nothing, when k is out of range or the
//         collection has fewer than k surfels
bool markOutliers(SurfelCollection& collection, const OutlierParams& params, QString* error = nullptr);

// Removes every surfel with a zero radius or, in a collection with tangent
// axes (bit 0x800), a zero-length first or second axis.
// @return the number removed
int removeCorruptSurfels(SurfelCollection& collection);
