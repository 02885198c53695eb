#pragma once
// Hole rims: the band cells with a corner next to both undefined vertices and
// sign changes.

#include "distancefield/narrowband.h"

#include <QString>

#include <vector>

struct RimParams {
  int signChangeThreshold = 5;  //!< 1..26: a rim corner has more neighbours of the other sign than this
  int undefinedThreshold = 5;   //!< 1..26: and more undefined neighbours than this
};

bool checkRimParams(const RimParams& params, QString* error = nullptr);

// The rim test of one cell on its 4x4x4 vertex block: one of its corners has
// more than undefinedThreshold undefined and more than signChangeThreshold
// sign-changing vertices among its 26 neighbours.
bool isRimBlock(const VertexBlock& block, int signChangeThreshold, int undefinedThreshold);

// Marks the rim cells of band (boundary flag, boundaryNodes, boundaryCount,
// logged) and indexes their positions for blending. False with *error when
// a threshold is out of range.
bool findHoleRims(NarrowBand& band, const RimParams& params, QString* error = nullptr);

// Rebuilds band.boundaryIndex from the cells flagged as boundary.
void buildRimIndex(NarrowBand& band);
// The same from the rim cells themselves, given in band order (every flagged
// cell, as the band lists them): no walk over the band.
void buildRimIndex(NarrowBand& band, const std::vector<OctreeNode*>& rims);

// Unflags the rim cells (they stay in the band) and forgets the rim and
// expansion sets.
void clearHoleRims(NarrowBand& band);
