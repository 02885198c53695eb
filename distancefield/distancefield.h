#pragma once
// Builds the signed distance field of an oriented point cloud on an adaptive
// octree: cells are subdivided where the nearest input point lies within the
// near box, down to the finest depth, and every new cell corner gets one
// estimate, shared by index with the cells that meet there.

#include "distancefield/estimators.h"
#include "distancefield/octree.h"
#include "host/pointcloud.h"
#include "host/vector3d.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class NeighbourHood;
class DistanceEstimator;

// What createDistanceField needs besides the cloud.
struct DistanceFieldParams {
  int depth = 7;                        //!< finest depth, 4..9 (2^depth cells per edge)
  DistanceMethod method = TangentPlane;  //!< estimator
  int neighbourCount = 15;              //!< k of the estimators, 1..99
  int narrowBandWidth = 5;              //!< band width in finest cells, 1..50
  float boxFactor = 1.0f;               //!< scale of the root cube, finite and > 0
  int threads = 0;                      //!< 0 = all cores
  //! tangent plane only: at a hole's rim or the scan's edge the plane's
  //! normal is the point's own (see DistanceEstimator::setRimNormals), so
  //! that the band carries on the surface's tangent past the last points
  //! (off; the road turns it on)
  bool rimNormals = false;
  //! tangent plane only: away from a rim too the plane's normal is the
  //! point's own where it lies within 8 degrees of the fitted one (see
  //! DistanceEstimator::setOwnNormals; off; the road turns it on for scans
  //! whose normals it did not estimate or denoise, on grids whose finest
  //! cell spans two point spacings or more)
  bool ownNormals = false;
  // Optional: called from the calling thread with the share done, rising to
  // 1, at least every hundredth or tenth of a second while the work goes on;
  // false cancels (createDistanceField then answers null with "cancelled").
  std::function<bool(double fraction)> progress;
};

// Component-wise bounds of the finite ones of count positions; (0,0,0)
// twice for none.
void boundingBox(const Vector3D* positions, int count, Vector3D& boxMin, Vector3D& boxMax);

// Half edge (world) of the root cube: the band plus two finest cells fit on
// every side and the cloud spans at least half the root edge.
float rootHalfSize(float maxEdge, float factor, int depth, int narrowBandWidth);

// Fills an octree that is initialised and has distanceMethod and
// neighbourCount set: root cube, slice arrays, subdivision and corner values.
// positions and normals (same length) are taken over. The corner values are
// the same bits at every thread count (0 = all cores) and with or without
// progress (see DistanceFieldParams::progress). False when progress
// cancelled; the octree's corner values are then incomplete.
bool buildDistanceField(Octree& octree, std::vector<Vector3D> positions, std::vector<Vector3D> normals,
                        const Vector3D& boxMin, const Vector3D& boxMax, float factor, int depth,
                        int narrowBandWidth, int threads = 0,
                        const std::function<bool(double fraction)>& progress = {});

// False with *error naming the value and its range when a parameter is out
// of range.
bool checkDistanceFieldParams(const DistanceFieldParams& params, QString* error = nullptr);

// The whole construction from a cloud (taken by value: move it in to save a
// copy). Answers a new octree, or null with *error set when the parameters are
// out of range, the cloud's bounding box is a single point or progress
// cancelled ("cancelled"). Its filter weights are the box filter's.
std::unique_ptr<Octree> createDistanceField(std::vector<Vector3D> positions, std::vector<Vector3D> normals,
                                            const DistanceFieldParams& params, QString* error = nullptr);
// The same from a cloud that is read in place, not copied: it must not
// change while the field is built. The cloud needs a normal per position.
std::unique_ptr<Octree> createDistanceField(const PointCloud& cloud, const DistanceFieldParams& params,
                                            QString* error = nullptr);

// Walks the octree once (leaves only), subdividing near cells and computing
// the corners nobody has yet. The walk itself only decides the topology and
// hands the new corners' estimates to threads; finishCorners waits for them.
class SubdivisionVisitor : public OctreeVisitor {
public:
  SubdivisionVisitor(Octree& octree, std::vector<Vector3D> positions, std::vector<Vector3D> normals);
  // Reads count positions and normals in place; they outlive the visitor.
  SubdivisionVisitor(Octree& octree, const Vector3D* positions, const Vector3D* normals, size_t count);
  ~SubdivisionVisitor() override;
  SubdivisionVisitor(const SubdivisionVisitor&) = delete;
  SubdivisionVisitor& operator=(const SubdivisionVisitor&) = delete;

  // Indexes the cloud; call once before octree.traverse(*this).
  void collectPoints();
  // Writes the corner values still being estimated; call after the walk
  // (the destructor does it too). With progress set it reports while it
  // waits; false when cancelled (then the values left are not written).
  bool finishCorners();
  // True once progress answered false; the walk stops at the next cell.
  bool cancelled() const;
  bool visit(CellDescriptor& d) override;
  void computeCornerValues(CellDescriptor& d);
  bool decideSubdivision(CellDescriptor& d);
  // The nearest input point lies within narrowBandDistance + 1.25 half
  // sizes of the cell centre on every axis (a box, inclusive).
  bool isNearPoints(CellDescriptor& d);

  Octree* octree;
  std::vector<Vector3D> positions;  // owned, or empty when the cloud is read in place
  std::vector<Vector3D> normals;
  std::unique_ptr<NeighbourHood> neighbourhood;
  int pointCount;
  const Vector3D* points = nullptr;        // what the walk and the estimates read
  const Vector3D* pointNormals = nullptr;
  int threads = 0;  //!< of the corner estimates, 0 = all cores; set before collectPoints
  bool rimNormals = false;  //!< see DistanceFieldParams::rimNormals; set before collectPoints
  bool ownNormals = false;  //!< see DistanceFieldParams::ownNormals; likewise
  // Optional, called from the walking thread only: share of the walk's cells
  // (by volume, in walk order) times the share of queued corners done.
  std::function<bool(double fraction)> progress;

private:
  void subdivide(OctreeNode* parent);
  bool report(double walked);
  std::unique_ptr<DistanceEstimator> estimator;
  struct PendingCorners;
  std::unique_ptr<PendingCorners> pending;
};
