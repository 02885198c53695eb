#pragma once
// Marching cubes into memory: the cells, triangles and orientation of the
// ".raw" writer, but with every cut edge's point computed once and shared by
// the cells that meet at the edge, so the result needs no welding.
//
// Watch for: a point that lands exactly on a cell corner (a corner value at
// the iso value, or a t that rounds to 0 or 1) is shared by every edge that
// puts a point there, and the triangles that collapse to a line or a point
// are dropped. That keeps the mesh free of zero-area triangles and of edges
// used by more than two triangles; the surviving triangles are the writer's,
// coordinate for coordinate.

#include "distancefield/octree.h"
#include "host/trianglemesh.h"

#include <QString>

#include <functional>

struct MeshExtractionParams {
  // Level extracted; any finite float. A corner equal to it counts as below.
  float iso = 0.0f;
  // Optional: true for a finest cell whose surface was invented by hole
  // filling; its vertices get filled = 1 (others 0). Empty: no flags.
  std::function<bool(const OctreeNode&)> filledCell;
  // Optional: called with the share of the octree walked (by volume, in walk
  // order), rising to 1, at least every hundredth or tenth of a second; false
  // cancels.
  std::function<bool(double fraction)> progress;
  // 0..1024, 0 = the process default (see resolveThreads). The mesh is the
  // same, vertex for vertex and triangle for triangle, at every count.
  int threads = 0;
  // Cut points of finest cells on the cubic along the grid line through the
  // edge's corners and the next vertex beyond each (see cubicCut), where
  // those are defined; off: on the straight line, the writer's points.
  bool cubicCuts = false;
};

// Replaces mesh with the iso surface of the octree's extractable cells (see
// isExtractableCell), vertices in the octree's world frame (mesh.origin is
// left at zero; the caller sets it). False with *error for a non-finite iso
// value, a thread count out of range, more vertices than 32-bit indices hold
// or a cancel from progress ("cancelled"); mesh is then empty.
bool extractMesh(const Octree& octree, const MeshExtractionParams& params, TriangleMesh& mesh, QString* error);
