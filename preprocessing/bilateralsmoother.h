#pragma once
// Feature-preserving bilateral filter of surfel positions.
//
// Each surfel moves to a weighted mean of its projections onto the tangent
// planes of its neighbours; the planes use normals mollified in a first pass.
// All widths are multiples of the mean spacing, so the result does not depend
// on the unit of length. Normals are never changed.

#include "host/vector3d.h"

#include <memory>
#include <vector>

class NeighbourHood;
class SurfelCollection;

// Widths in mean spacings (so the result does not depend on the unit of
// length). Every value has a meaning, so none is refused: an influence width
// that is not above 0 (or not a number) leaves every position as it was, a
// spatial width not above 0 weighs every prediction alike.
struct BilateralParams {
  float influenceSigma = 4.0f;  //!< width of the distance weight, cut-off and isolation test
  float spatialSigma = 4.0f;    //!< width of the prediction weight
};

class BilateralSmoother {
public:
  BilateralSmoother();
  ~BilateralSmoother();
  BilateralSmoother(const BilateralSmoother&) = delete;
  BilateralSmoother& operator=(const BilateralSmoother&) = delete;

  // Smooths the collection's positions in place (the caller notifies).
  // @return false when the collection is null or holds no surfel (nothing changes)
  bool smooth(SurfelCollection* collection, const BilateralParams& params);

  // The same filter on arrays (collection order). Results in
  // getSmoothedPositions() and getMollifiedNormals().
  void smooth(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals, float influenceSigma,
              float spatialSigma);

  const std::vector<Vector3D>& getSmoothedPositions() const { return smoothedPositions; }
  const std::vector<Vector3D>& getMollifiedNormals() const { return mollifiedNormals; }
  // s: mean distance from a surfel to its nearest other surfel (copies at
  // the same position looked past).
  float getMeanSpacing() const { return meanSpacing; }

private:
  void estimateNormal(int i);
  void smoothPosition(int i);
  // Adds the weighted predictions of surfel i's neighbours, as offsets from
  // the surfel (sum of w * (m - x)). a: distance width, r: prediction width;
  // neighbourPositions predicts with the neighbours' positions instead of the
  // projections onto their planes.
  void gatherPredictions(int i, Vector3D& sum, float& totalWeight, float a, float r, bool neighbourPositions);

  std::unique_ptr<NeighbourHood> neighbourHood;
  float influenceSigma = 0.0f;
  float spatialSigma = 0.0f;
  float influenceWidth = 0.0f;
  float isolationDistance = 0.0f;
  float meanSpacing = 0.0f;
  std::vector<Vector3D> positions;
  std::vector<Vector3D> smoothedPositions;
  std::vector<Vector3D> normals;
  std::vector<Vector3D> mollifiedNormals;
};
