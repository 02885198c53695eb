#pragma once
// Closing the holes of a distance field in one call: the rims are found with
// the band's rim test (plus the cells where the zero level runs into a face
// with no usable cell behind it) and grouped into holes; each hole is seen
// as a height field over the plane across its rim, the missing heights are
// solved so that slope and curvature carry on from the measured surface
// around (least squares on the mean-curvature operator, coarse to fine,
// stopped on the largest height move), and finest cells are grown only in a
// thin shell around that patch, with the signed distance to it.
//
// A hole whose surface folds over its plane (a rim wrapping round a thin
// tube), whose rim gives no plane, whose patch does not settle, or whose
// grown patch still leaves a crossed face with no usable cell behind it, is
// filled in the volume instead, over the patch's values: the finest level is
// grown over the box of its rim cells plus a margin, the band's values next
// to the rim and every missing vertex there are solved as a harmonic
// function of the known ones (coarse grid first, then conjugate gradients,
// stopped on the residual), and the cells the new zero level crosses are
// grown; pieces that touch no measured surface are dropped. Holes whose
// grown boxes overlap are filled together.
//
// A hole small enough that the band's extrapolation past the last points
// meets over it leaves no undefined vertex for the rim test; it is found
// where the finest level thins across the zero level (it reaches the band
// width along the normal from every cell within a cell or two of a point),
// away from every rim, and the band's surface over it is solved over the
// same way: a patch where it stands as a height field, else the volume.
//
// Vertices that no finest cell had get the distance to the patch, and so do
// the band's vertices over the hole itself (the estimator's straight
// extrapolation past the last points); the measured surface keeps its values.

#include "distancefield/narrowband.h"
#include "host/vector3d.h"

#include <QString>

#include <cstdint>
#include <vector>

struct HoleClosingParams {
  int signChange = 5;        //!< rim test: more sign changes than this around a corner, 1..26
  int undefined = 5;         //!< rim test: more undefined vertices than this around a corner, 1..26
  double maxHole = 0.3;      //!< largest rim radius closed, fraction of the cloud's bounding-box diagonal, (0, 10]
  double tolerance = 1e-6;   //!< the solve stops when no height moves more than this in a sweep (finest cells), (0, 1]
  int maxSweeps = 400;       //!< bound on relaxation sweeps per level, 1..100000
  int shell = 3;             //!< finest cells grown on each side of the filled surface, 2..20
  //! mean nearest-neighbour spacing of the cloud, world units, >= 0 (0 = not known). Holes the band
  //! spans are looked for only where it is at most 0.75 finest cells (or not known): in a sparser
  //! random sample the gaps between points thin the band as such a hole does.
  double pointSpacing = 0.0;
  //! threads, 0..1024, 0 = the process default (see resolveThreads); the result is the same at every count
  int threads = 0;
};

struct HoleReport {
  int rimCells = 0;          //!< rim cells of this hole
  double size = 0.0;         //!< rim radius (largest distance of a rim cell from their centre) / diagonal
  Vector3D centre;           //!< centre of the rim cells, world
  Vector3D normal;           //!< mean unit field gradient over the rim: the patch's up direction
  bool closed = false;       //!< a fill was solved and cells grown or rewritten over the hole
  long long cellsAdded = 0;  //!< finest cells this hole created
  long long heights = 0;     //!< heights solved (patch samples over the hole)
  int sweeps = 0;            //!< relaxation sweeps over all levels
  double lastMove = 0.0;     //!< largest height change of the last sweep, finest cells
  bool volume = false;       //!< the height field gave way to the volumetric fill of the field
  double residual = 0.0;     //!< volumetric fill: relative residual of its last sweep
  bool spanned = false;      //!< the band spanned the hole: found where the band thins over the surface, rimCells are those cells
};

struct HoleClosingReport {
  std::vector<HoleReport> holes;  //!< ordered by their lowest rim (or thin) cell's location code
  long long cellsAdded = 0;       //!< finest cells created, all holes
  int sweeps = 0;                 //!< relaxation sweeps, all holes
  // Packed codes (see packCell) of every finest cell whose corner values were
  // invented over a filled hole, ascending.
  std::vector<uint64_t> filledCells;

  int closedCount() const;
  // True for a finest cell whose corners were (partly) invented: it lies over
  // a filled hole. Binary search in filledCells.
  bool isFilledCell(const OctreeNode& cell) const;
};

// Location code of a node in one integer, ordered by (level, z, y, x).
inline uint64_t packCell(const OctreeNode& n) {
  return (uint64_t(uint16_t(n.level)) << 48) | (uint64_t(n.z) << 32) | (uint64_t(n.y) << 16) | uint64_t(n.x);
}

// Finds the hole rims of the band (marking them as findBoundaryNodes does:
// boundary flag, boundaryNodes, boundaryCount and the index), closes every
// hole whose rim radius is at most maxHole and grows the finest level over
// it; larger holes, and holes that neither the patch nor the volumetric fill
// closes, stay open and are reported with closed false. Holes the band spans
// are not marked; they are reported (spanned) when a fill was tried on
// them. New finest cells with eight defined corners join band.bandNodes
// (inBand set, complete 1). band must belong to octree and be built
// (buildNarrowBand). Runs in location-code order throughout, so the result
// does not depend on where nodes live in memory; the passes over the band and
// over a volume fill's box run on threads with the same result at any count.
// Cost: bit sets over the finest level of the root cube ((2^depth)^3 bits,
// five of them), the rim test on the band cells near both a gap and the
// zero level, a read of every finest cell's corners and a walk of a few
// cells along the normal from each cell the zero level crosses, then per
// hole its patch area in finest cells times the shell and band thickness,
// plus the solve over that area; a hole filled in the volume costs a few
// passes over its box in finest vertices, plus the solve's sweeps over a
// shell of a few cells around its new zero level on each level of a
// coarse-to-fine ladder. Memory beyond the tree: 14 bytes per band cell
// while the rims are found; a volume fill holds bits and its coarser grid's
// values, about 2 bytes per finest vertex of its box (2 more per cell while
// it finds the shell to solve, 9 per finest cell of the box while it reads
// them), plus 4 per known vertex and 49 per vertex it solves, and only its
// grown blocks' vertices once the tree grows.
// Answers false with *error naming the value and its range when a parameter
// is out of range or the octree has no grid; report is then empty.
bool closeHoles(Octree& octree, NarrowBand& band, const HoleClosingParams& params, HoleClosingReport& report,
                QString* error = nullptr);

// Whether a filled finest cell lies on the root cube's face with a vertex on
// the face inside the surface: the fill carried the surface on past the box
// (a hole at the scan's extreme, where the missing part bulged beyond the
// last points), and the mesh is cut open along the face. A wider box holds it.
bool fillMeetsTheBox(const Octree& octree, const HoleClosingReport& report);
