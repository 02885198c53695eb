#pragma once
// One axis-aligned slice of the distance field as a picture: a pixel per
// finest cell, grey within half the narrow band distance, blue beyond, red
// where the cell carries the hole-boundary marker.

#include "distancefield/octree.h"

#include <QImage>

enum SlicePlane : int32_t { XY = 0, XZ = 1, YZ = 2 };

// Fills octree.sliceValues and sliceMarkers (n x n, n = 2^power, entry
// i*n + j) for slice s of plane (SlicePlane). A cell's value is the mean of
// its eight corners when it is a finest leaf with all corners defined, else
// narrowBandDistance. False when power exceeds the octree's depth or s lies
// outside 0..n-1.
bool sampleSlice(Octree& octree, int power, int s, int plane);

// Samples and draws slice s: column i, row j shows sample (i, j). Red
// markers only when showMarkers. An empty image when sampling fails.
QImage renderSlice(Octree& octree, int plane, int s, int power, bool showMarkers);
