#pragma once
// Point queries on the distance field that the particle simulation needs:
// face neighbours by location code, the trilinear normal of a cell, the
// normal variation around a cell, and one projection step onto the zero level.
//
// Cells with a missing, undefined or non-finite corner carry no usable
// field: they give no normal, count as no neighbour and refuse projection.

#include "distancefield/octree.h"
#include "host/vector3d.h"

enum FaceDirection { MinusX = 0, PlusX = 1, MinusY = 2, PlusY = 3, MinusZ = 4, PlusZ = 5 };

// The leaf across the given face (at any level, possibly coarser), or null
// outside the root cube. With sameLevel, null unless it has the cell's level.
// rootLevel is the octree's rootLevel (codes span [0, 2^rootLevel)).
OctreeNode* findFaceNeighbour(OctreeNode* cell, FaceDirection direction, int rootLevel, bool sameLevel);

// True when all eight corners are present, finite and not undefined.
bool hasDefinedCorners(const OctreeNode& cell);

// Unit gradient of the cell's trilinear interpolant at offset (world units
// from the cell's minimum corner); size is the cell's edge length. The zero
// vector when the gradient vanishes.
Vector3D trilinearNormal(const OctreeNode& cell, const Vector3D& offset, float size);

// Mean of 1 - |a.b| between the normal a at the centre of the leaf holding p
// (world) and the centre normals b of its complete same-level face
// neighbours; 0 outside the volume or without such neighbours. In [0, 1].
float cellVariation(Octree& octree, const Vector3D& p);
// The same for a known leaf (null gives 0).
float leafVariation(const Octree& octree, OctreeNode* leaf);
// The leaf (any level) holding p (world), or null outside the volume.
OctreeNode* leafAt(Octree& octree, const Vector3D& p);

// Moves p (world) by -f n, with f and n the field's trilinear value and unit
// gradient at p, and sets normal to n. False (both unchanged) when p is not
// inside a finest cell with a defined field.
bool projectOntoSurface(Octree& octree, Vector3D& p, Vector3D& normal);
