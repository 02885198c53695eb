#pragma once
// Mean surfel spacing, the unit in which the preprocessing widths are given.

#include "host/vector3d.h"

#include <vector>

class NeighbourHood;

// Mean distance from a point to its nearest other point at a different
// position, over the points that have one. Exact duplicates are looked past:
// a cloud stored twice would otherwise have spacing 0 and every width would
// collapse. Points with a non-finite coordinate have no neighbour and do not
// count. 0 when no point has a neighbour.
// @param hood  a neighbourhood over positions; its neighbour count is changed
float meanNearestSpacing(NeighbourHood& hood, const std::vector<Vector3D>& positions);

// The same over a neighbourhood of its own.
float meanNearestSpacing(const std::vector<Vector3D>& positions);

// meanNearestSpacing of up to sampleSize evenly strided points, scaled to the
// whole cloud: on a surface the spacing shrinks with the square root of the
// density. Cheap at any size; 0 under two points.
float sampledMeanSpacing(const std::vector<Vector3D>& positions, size_t sampleSize = 4000);
