#pragma once
// Classification of flipped normals by region growing from outward seeds.
//
// Seeds are the extreme surfels along the six axis directions and, optionally,
// the surfels farthest from the bounding-box centre along random directions;
// their working normals are turned outward. The region crosses from a surfel
// to one of its k - 1 nearest others only when 1 - n_s . n_t < tolerance.
// Surfels the region does not reach have normals inconsistent with an outward
// orientation (or lie in a part of the cloud no seed reaches).

#include "host/vector3d.h"

#include <QString>

#include <vector>

class SurfelCollection;

struct FlippedNormalSettings {
  int neighbours = 10;       //!< k, the surfel itself included, 1..20; 1 gives no edges
  bool usePlanes = false;    //!< add seeds along random directions
  int numberOfPlanes = 100;  //!< random directions, drawn from rand(), 1..5000
  float tolerance = 1.0f;    //!< largest accepted 1 - cos(angle), any value; 1 allows up to 90 degrees
};

// False with *error naming the value and its range.
bool checkParams(const FlippedNormalSettings& settings, QString* error);

// Region growing on arrays (collection order); the stored normals are not
// changed, seeds are turned outward in a working copy. Writes the debug line
// "on" once per random-direction seed.
// @return one flag per point, 1 when the region reached it
std::vector<char> findOutwardRegion(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals,
                                    const FlippedNormalSettings& settings);

// Sets the collection's flags bit; with at least 6 surfels, runs
// findOutwardRegion and sets MARKED on every unreached surfel and clears it on
// every reached one (in place, without notification), then writes
// "Surfels deleted: %i" with the number marked.
// @return the number marked; -1 with *error for settings out of range
//         (nothing changed) or for fewer than 6 surfels (only the bit set)
int classifyFlippedNormals(SurfelCollection& collection, const FlippedNormalSettings& settings, QString* error = nullptr);
