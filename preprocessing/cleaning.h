#pragma once
// Cleaning of a scanned cloud before the distance field: far outliers
// dropped, missing normals estimated, flipped normals turned round (never
// deleted, so no new holes appear), optional normal and position smoothing.
//
// Every flipped normal or stray point grows its own little bubble in the
// field, so this runs by default in front of the repair road.

#include "distancefield/estimators.h"
#include "host/pointcloud.h"

#include <QString>

#include <cstddef>
#include <functional>

struct CleaningParams {
  enum OrientMethod {
    Auto,    //!< region growing, kept only where it raises neighbour agreement; else spanning tree
    Region,  //!< region growing from outward seeds only (flip what it does not reach)
    Tree,    //!< spanning-tree propagation only
  };

  bool outliers = true;          //!< drop points far from the centre of mass of their neighbours
  int outlierNeighbours = 10;    //!< k of the outlier test, the point itself included, 2..99
  float outlierTolerance = 5.0f; //!< in mean spacings, > 0
  //! A point also goes when its distance to the plane of its neighbours is
  //! above this many times the median such distance and above one mean
  //! spacing, > 0, or when its k-th neighbour is over four times as far as
  //! the median point's. Points kept whose normal is more than 60 degrees off
  //! the main direction of their neighbours' normals take that direction.
  float planeTolerance = 6.0f;
  bool orient = true;            //!< make the normals consistent and outward
  OrientMethod orientMethod = Auto;
  int orientNeighbours = 10;     //!< k of the orientation graph and the normal estimate, 3..99
  int smoothNormalsK = 0;        //!< 0 off, else plane-fit normals over K neighbours, 3..99
  float smoothPointsSigma = 0.0f;  //!< 0 off, else bilateral filter width in mean spacings, 0..20
  //! A scan whose planeResidual is above NoisyResidual is denoised: each point
  //! moves along its 30 neighbours' mean normal onto their weighted mean, pass
  //! after pass, until the residual is under DenoisedResidual or stops
  //! falling; the normals become the neighbours' mean normals, facing as
  //! before. Clean scans are left bit for bit as they are.
  bool denoise = true;
  int threads = 0;               //!< 0 = all cores (see distancefield/parallel.h), 0..1024; the result does not depend on it
  //! Called with the fraction of the work done, 0..1, at most about every 1%
  //! and from the calling thread; false cancels (cleanCloud answers false
  //! with "cancelled" and leaves the cloud unchanged).
  std::function<bool(double fraction)> progress;
};

struct CleaningReport {
  size_t input = 0;               //!< points before cleaning
  size_t dropped = 0;             //!< outliers and points with a non-finite coordinate removed
  size_t droppedOffPlane = 0;     //!< of dropped, those found by the plane distance
  size_t normalsRefit = 0;        //!< normals replaced by their neighbours' plane
  size_t flipped = 0;             //!< normals turned round by orientation
  size_t regionMarked = 0;        //!< points the region growing did not reach
  bool regionAccepted = false;    //!< its flips raised neighbour agreement and were kept
  bool treeUsed = false;          //!< the spanning-tree propagation decided the result
  bool normalsEstimated = false;  //!< the input had no usable normals
  size_t normalsSmoothed = 0;     //!< points whose normal was replaced by its plane fit
  bool pointsSmoothed = false;
  double agreementBefore = 0.0;   //!< mean n_i . n_j over neighbour pairs, -1..1, before orientation
  double agreementAfter = 0.0;    //!< the same after orientation
  double residualBefore = 0.0;    //!< planeResidual before denoising, in mean spacings (0 when not measured)
  int denoiseNeighbours = 0;      //!< k of the denoising fit, 0 when the scan was not denoised
  int denoisePasses = 0;
  int denoiseStride = 0;          //!< neighbours taken among every n-th point in the last pass (1 = all)
  size_t rimsSettled = 0;         //!< rim points of a denoised positions-only scan set onto their inner neighbours' surface
  double residual = 0.0;          //!< planeResidual of the cleaned cloud, in mean spacings (after denoising, on 2000 points)
  long long milliseconds = 0;
};

// Checks p; false with *error naming the value and its allowed range.
bool checkCleaningParams(const CleaningParams& p, QString* error);

// Cleans the cloud in place, in the order outliers, normal estimate (when the
// cloud has none, or more than half of them are zero; over 4 x
// orientNeighbours when planeResidual says the scan is noisy, oriented over
// the orientNeighbours nearest), orientation,
// normal smoothing, position smoothing, denoising (of a scan whose normals were
// estimated, the hole rims then take the height and slope of the surface just
// inside them). Points keep their order; dropped ones are removed.
// False with *error (cloud unchanged) for bad parameters or a cloud with
// fewer points than the largest k asked for.
bool cleanCloud(PointCloud& cloud, const CleaningParams& p, CleaningReport& report, QString* error);

// Unit normals by a plane fit over k neighbours (the point itself included),
// oriented consistently by spanning-tree propagation over the k-neighbour
// graph, each connected piece from its point farthest from the piece's
// centre outward. Replaces any normals the cloud had.
// @param k  3..99, below the number of points
bool estimateNormals(PointCloud& cloud, int k, QString* error);

// Finest octree depth whose cell is closest (on a log scale) to cellSpacings
// times the mean nearest-neighbour spacing, for a field with the given band
// and box factor, clamped to minDepth..maxDepth. The spacing is measured on
// at most 20000 points. The default picks the depths with the lowest error
// on noisy blobs of 20k, 50k and 200k points (7, 7, 8); one spacing a cell
// chose 8 for 50k, finer than the noise allows, two chose 6 for 20k.
int autoDepth(const PointCloud& cloud, int narrowBandWidth = 5, float boxFactor = 1.0f, int minDepth = 4,
              int maxDepth = 9, float cellSpacings = 1.5f);

// Mean n_i . n_j over the pairs (i, j) with j among the k - 1 nearest other
// points of i: 1 for a perfectly consistent smooth cloud, lower for flips.
double neighbourAgreement(const PointCloud& cloud, int k);

// RMS distance of a point to the plane fitted over its k nearest neighbours
// (itself included), in mean nearest spacings, over at most 20000 points on a
// stride: about 0.05 for a clean smooth scan, near 1 when the noise is as
// large as the spacing. 0 for fewer than k points.
double planeResidual(const PointCloud& cloud, int k = 15);

// Field settings for a scan of the given plane residual. Above
// NoisyResidual the nearest point's tangent plane follows every noisy point
// and grows bubbles in the band; the weighted plane fit over the neighbours
// plus a few volumetric smoothing passes does not. Clean scans keep the
// faster tangent plane.
constexpr double NoisyResidual = 0.15;
// Denoising (CleaningParams::denoise) stops once the residual is under this.
constexpr double DenoisedResidual = 0.1;
struct FieldChoice {
  DistanceMethod method = TangentPlane;
  int smoothIterations = 0;  //!< volumetric smoothing passes of the band
};
FieldChoice fieldForResidual(double residual);
