#pragma once
// Cleanup of an extracted mesh: small stray pieces dropped by area, and
// non-manifold edges and vertices (two sheets meeting at one edge or one
// vertex) split so that every edge has at most two triangles.
//
// Watch for: a ".raw" file stores positions only, so a reader welds by
// position and would join split copies again; splitNonManifold can pull the
// copies a hair apart for that reason.

#include "host/trianglemesh.h"

#include <QString>

#include <vector>

struct PieceParams {
  enum Mode {
    All,       //!< keep every piece
    Largest,   //!< keep only the piece with the largest area
    Fraction,  //!< keep the pieces whose area is at least fraction times the largest's
  };
  Mode mode = Fraction;
  double fraction = 0.01;  //!< 0..1, used by Fraction
};

struct PieceReport {
  long long kept = 0;               //!< pieces kept
  long long dropped = 0;            //!< pieces dropped
  long long droppedTriangles = 0;
  double keptArea = 0.0;            //!< world units squared
  double droppedArea = 0.0;
};

// Pieces are connected through shared edges. Removes the triangles of the
// dropped pieces and the vertices no triangle uses any more (filled flags
// follow their vertices); triangle order is kept.
// False with *error (mesh unchanged) for a mode or fraction out of range.
bool keepPieces(TriangleMesh& mesh, const PieceParams& p, PieceReport& report, QString* error);

// Marching cubes puts a vertex on a cube corner whose value is zero (or all
// but zero) once for every edge that meets there, and the cells round that
// corner join their triangles to different copies: a hairline crack. Joins
// the vertices within 1e-3 cells of the same grid corner (grid of the given
// low corner and cell edge), drops the triangles that collapse and the
// vertices no triangle uses any more; order is kept, and a mesh without such
// copies is left as it was. A joined vertex is filled when any copy was.
// @return the number of copies joined
long long weldAtGridCorners(TriangleMesh& mesh, const Vector3D& low, float cell);

// Makes every edge manifold and every vertex a single fan:
// - an edge used by more than two triangles gets them paired around it by
//   angle, each pair closing a solid wedge (so two touching blobs come
//   apart); a triangle that no orientation-consistent pairing takes is left
//   alone at that edge;
// - a vertex whose triangles form several fans (joined through no manifold
//   edge or pair) gets one copy per fan beyond the first;
// - an edge that still has more than two triangles then (two sheets crossing
//   at an edge inside both, so the pairs join them around both ends) gets one
//   end split by the sheets alone, joined through manifold edges only, and
//   the fans are split again.
// Copies keep the vertex's filled flag. With separation > 0 every copy is
// moved towards the centre of its own fan by separation times the fan's mean
// edge length, so that a position-welding reader keeps the fans apart.
// @return the number of vertices added
long long splitNonManifold(TriangleMesh& mesh, float separation = 0.0f);
