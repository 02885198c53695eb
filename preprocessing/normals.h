#pragma once
// Recomputing and flipping surfel normals.
//
// All three change the collection in place and do not notify; the caller
// notifies once afterwards. Positions and other attributes are left alone.

#include <QString>

class SurfelCollection;

struct NormalEstimationParams {
  int neighbours = 50;  //!< k per estimate, the surfel itself included, 1..99
};

// False with *error naming the value and its range.
bool checkParams(const NormalEstimationParams& params, QString* error);

// Replaces every normal by the host graph's k-neighbour estimate, as returned:
// unit length, orientation arbitrary (a consistently oriented cloud may come
// out with flipped normals).
// @return false with *error, changing nothing, when k is out of range or the
//         collection has no more than k surfels
bool smoothNormals(SurfelCollection& collection, const NormalEstimationParams& params, QString* error = nullptr);

// Negates every normal.
void flipAllNormals(SurfelCollection& collection);

// Negates the normals of the surfels carrying MARKED; the flag stays set.
void flipSelectedNormals(SurfelCollection& collection);
