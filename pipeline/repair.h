#pragma once
// The repair road as one call: a scanned point cloud in, a closed welded
// triangle mesh out. Cleaning (outliers, normals), distance field on an
// adaptive octree, optional volumetric smoothing, hole closing (thin-plate
// patches, or the dialog's rims, expansion and diffusion filling) and
// marching cubes, then small stray pieces dropped.
//
// The stages are also callable one by one for callers that keep the grid
// between them (to save it, or to make surfels or particles from it).

#include "distancefield/distancefield.h"
#include "distancefield/octree.h"
#include "host/pointcloud.h"
#include "host/trianglemesh.h"
#include "preprocessing/cleaning.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The field's defaults on the road: the dialog's, with rim and own normals.
inline DistanceFieldParams roadField() {
  DistanceFieldParams field;
  field.rimNormals = true;
  field.ownNormals = true;
  return field;
}

// Whether a finest cell of this edge spans two mean spacings or more. Over
// finer cells the field bends from point to point within a cell, and the
// road's own normals and cubic cuts, which take the field's values as the
// surface's, lose.
inline bool cellSpansTwoSpacings(double cell, double meanSpacing) { return cell >= 2.0 * meanSpacing; }

// Whether the road's mesh takes cut points on the cubic (asked for, see
// RepairParams::cubicCuts): only on a scan cleaning did not denoise, whose
// spacing is known, where a finest cell of this edge spans two spacings.
// The cubic follows the field's bends within a cell, which are the
// surface's only where a cell spans a few points: on noisy.sh's and
// holes.sh's clean scans rms fell 5-18% at depths 6 and 7 (cells of over
// two spacings), and rose 3-6% at depth 8 and 0.5% on denoised scans.
inline bool roadCubicCuts(bool asked, int denoisePasses, double meanSpacing, double cell) {
  return asked && denoisePasses == 0 && meanSpacing > 0.0 && cellSpansTwoSpacings(cell, meanSpacing);
}

// Whether own normals suit a field over these points: cellSpansTwoSpacings
// for the finest cell the field will have (its depth, box factor and band).
bool ownNormalsSuit(const std::vector<Vector3D>& positions, const DistanceFieldParams& field, double meanSpacing);

// Every option of the road. Ranges are checked by checkRepairParams, once,
// before any work; the command line's flags map one to one onto the fields.
struct RepairParams {
  enum Fill {
    Closing,    //!< a thin-plate patch per hole, grown in a thin shell (maxHole, signChange, invalid)
    Diffusion,  //!< the dialog's road: rims, expansion, diffusion filling (largestHole .. blendingConstant)
  };

  //! Voxels along a finest cell in which a far denser cloud is thinned to one
  //! point each before cleaning (see thinning.h), 0..16, 0 = never thinned (2: no loss of
  //! rms measured on a 1M-point scan at depths 7 and 8; 1 lost 2.5%)
  int thinning = 2;
  bool clean = true;               //!< clean the cloud first (cleaning below)
  CleaningParams cleaning;         //!< outliers, orientation, normal and point smoothing (see cleaning.h)
  //! depth 4..9 (7), estimator (tangent), neighbours 1..99 (15), band 1..50
  //! cells (5), box factor finite > 0 (1.0; see roadBoxFactor), worker
  //! threads 0..1024 (0 = all cores), rim normals (on: the one-sided planes
  //! at a hole's rim tilted every fill on a curved surface outward; hole rms
  //! on the torus with 3 holes at depth 7 0.0020 with them off, 0.0012 on;
  //! not used when cleaning estimated the normals, unless it settled the rims)
  DistanceFieldParams field = roadField();
  int filter = 0;                  //!< 3x3x3 weights preset 0..3: box, plus, Gaussian I, Gaussian II (0)
  int smoothIterations = 0;        //!< volumetric smoothing iterations, 0..50 (0 = none)
  float influence = 1.0f;          //!< smoothing influence, 0..1 (1.0)
  Fill fill = Closing;             //!< how holes are closed (Closing)
  double maxHole = 0.3;            //!< Closing: largest rim radius closed, share of the bounding-box diagonal, (0, 10] (0.3)
  int signChange = 5;              //!< rim test: sign changes around a cell, 1..26 (5)
  int invalid = 5;                 //!< rim test: undefined vertices around a cell, 1..26 (5)
  int largestHole = 10;            //!< expansion size in finest cells, 1..100 (10)
  int iterations = 10;             //!< hole-filling iterations, 1..50 (10)
  bool blending = true;            //!< blend the filled values into the measured ones (on)
  float blendingConstant = 0.03f;  //!< blending constant, (0, 1] (0.03)
  // Share of the cloud that must lie inside the root cube, 0..1 (0.5): a box
  // that loses more is a failure, not a smaller mesh.
  float minInsideShare = 0.5f;
  bool keepPieces = false;         //!< keep every piece of the mesh; else drop pieces under 1 % of the largest's area
  //! Cut points on the cubic along the grid line (see MeshExtractionParams::cubicCuts) where a finest
  //! cell spans two mean spacings or more, unless cleaning denoised the cloud; off: the dialog's
  //! straight-line points (on)
  bool cubicCuts = true;
};

// The box factor the road builds its field with: p.field.boxFactor, and
// from depth 8 on as much more as keeps depth 7's root cube. The cube's
// margin round the cloud is a number of cells, so it would shrink with them,
// and a fill bulging past the scan's extreme (a hole at the top of a sphere)
// would meet the box's face and cost a second build in a wider box.
float roadBoxFactor(const RepairParams& p);

// False with *error naming the value and its allowed range.
bool checkRepairParams(const RepairParams& p, QString* error);

// What a run did and what it cost.
struct RepairReport {
  long long points = 0;          //!< points in the cloud as given
  long long pointsThinned = 0;   //!< points left after thinning (points when not thinned)
  double thinningVoxel = 0.0;    //!< the thinning's voxel edge, 0 when the cloud was not thinned
  long long pointsDropped = 0;   //!< outliers and broken points removed by cleaning
  long long normalsFlipped = 0;  //!< normals turned round by cleaning
  bool normalsEstimated = false; //!< the cloud had no normals; cleaning estimated them
  long long rimsSettled = 0;     //!< rim points of a denoised positions-only scan given their inner surface's height and slope
  int denoisePasses = 0;         //!< passes of the denoising of a noisy scan, 0 when it was not noisy
  double residualBefore = 0.0;   //!< the cloud's plane residual before denoising, in mean spacings
  double residualAfter = 0.0;    //!< and after cleaning
  long long pointsOutside = 0;   //!< points outside the root cube (lost to the box)
  long long nodes = 0;           //!< octree nodes, interior and leaves
  int depth = 0;
  float halfSize = 0.0f;         //!< root cube half edge, in the cloud's units
  double meanSpacing = 0.0;      //!< mean nearest spacing of the cloud the field was built from, on a sample (0 = not known)
  long long bandCells = 0;       //!< finest cells of the narrow band after filling
  long long rimCells = 0;        //!< hole rim cells found
  long long expansionCells = 0;  //!< finest cells added to close the holes
  long long holes = 0;           //!< holes found (Diffusion: rim cells whose expansions touch, grouped)
  long long holesLeftOpen = 0;   //!< boundary loops of the final mesh
  bool fillMeetsBox = false;     //!< closing: a fill reached the root cube's face (see fillMeetsTheBox)
  double boxWidened = 1.0;       //!< the box factor was multiplied by this to hold such a fill (1 = as given)
  // Closing: one entry per hole found, in the order closing found them.
  struct Hole {
    long long rimCells = 0;
    double size = 0.0;           //!< rim radius, share of the bounding-box diagonal
    bool closed = false;
    QString method;              //!< "height field", "volume", or empty when left open
    QString why;                 //!< left open: "over the limit" or "no fill closed it"
  };
  std::vector<Hole> eachHole;
  long long vertices = 0;
  long long triangles = 0;
  long long openEdges = 0;       //!< edges of the final mesh used by one triangle
  long long nonManifoldEdges = 0;
  long long components = 0;      //!< pieces of the final mesh
  long long piecesDropped = 0;   //!< small stray pieces removed
  long long peakMemoryBytes = 0; //!< the process's peak resident size at the end
  // Wall time per stage, in order of running.
  struct Stage {
    QString name;
    double seconds = 0.0;
  };
  std::vector<Stage> stages;
  double totalSeconds = 0.0;
};

// Called at the start (0) and end (1) of every stage and in between where the
// stage knows its share done; answer false to cancel (the call then fails
// with "cancelled").
using ProgressCallback = std::function<bool(const QString& stage, double fraction)>;

// The whole road. On success mesh holds the welded surface (origin =
// cloud.origin, vertices relative to it) and report its counts. False with
// *error when the parameters are out of range, the cloud cannot carry a field
// (too few points, no normals, a single point), most of it falls outside the
// box, or the result has no triangles.
bool repair(const PointCloud& cloud, const RepairParams& p, TriangleMesh& mesh, RepairReport& report, QString* error,
            const ProgressCallback& progress = {});

// The stages of repair, for callers that keep the grid.
// Thinning (stage "thin", when p.thinning; the cloud changes only when it is
// far denser than the cells) and cleaning (stage "clean", when p.clean) in
// place; false with *error.
bool cleanStage(PointCloud& cloud, const RepairParams& p, RepairReport& report, QString* error,
                const ProgressCallback& progress = {});
// Field construction (stage "field"); null with *error. The cloud needs normals.
std::unique_ptr<Octree> buildField(const PointCloud& cloud, const RepairParams& p, RepairReport& report,
                                   QString* error, const ProgressCallback& progress = {});
// Smoothing and hole closing on a grid (stages "smoothing", then "closing",
// or "rims", "expansion", "filling"); false with *error. filledCells, when
// given, receives the packed codes (packCell) of the cells whose values were
// invented over holes, ascending.
bool fillField(Octree& octree, const RepairParams& p, RepairReport& report, QString* error,
               const ProgressCallback& progress = {}, std::vector<uint64_t>* filledCells = nullptr);
// After fillField: while a fill meets the box (report.fillMeetsBox), builds
// the field again in a box 1.1 times as wide and fills it, at most twice;
// octree, report (boxWidened) and filledCells follow the last build. False
// with *error when a build or fill fails.
bool widenUntilTheFillFits(const PointCloud& cloud, const RepairParams& p, std::unique_ptr<Octree>& octree,
                           RepairReport& report, QString* error, const ProgressCallback& progress = {},
                           std::vector<uint64_t>* filledCells = nullptr);
// Marching cubes into an in-memory mesh, stray pieces dropped (stage
// "mesh"), and its counts; false with *error when it has no triangles. With
// filledCells the vertices of those cells get mesh.filled = 1.
bool extractSurface(const Octree& octree, const RepairParams& p, const std::array<double, 3>& origin,
                    TriangleMesh& mesh, RepairReport& report, QString* error, const ProgressCallback& progress = {},
                    const std::vector<uint64_t>* filledCells = nullptr);
// The same, for a caller that needs nothing more of the field: the tree and
// filledCells are freed as soon as the triangles are out, before the mesh's
// cleanup, which would otherwise stack its own arrays on them (octree null
// and filledCells empty afterwards, also on failure).
bool extractSurface(std::unique_ptr<Octree>& octree, const RepairParams& p, const std::array<double, 3>& origin,
                    TriangleMesh& mesh, RepairReport& report, QString* error, const ProgressCallback& progress = {},
                    std::vector<uint64_t>* filledCells = nullptr);

// Peak resident size of this process so far, in bytes (0 when unknown).
long long peakMemoryBytes();

// The bytes the field of this cloud needs at
// p.field.depth, from the cloud's extent, its occupied area and point count.
long long estimateFieldMemory(const PointCloud& cloud, const RepairParams& p);
