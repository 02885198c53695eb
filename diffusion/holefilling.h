#pragma once
// Filling the cells that expansion added by diffusing the known distances
// into them, optionally blended into the band's own values near the rims.

#include "diffusion/filter.h"

struct HoleFillingParams {
  int iterations = 10;                               //!< 1..50
  bool blending = true;                              //!< blend into the band's values near the rims
  float blendingConstant = 0.03f;                    //!< (0, 1], checked when blending
  FilterWeights filterWeights = boxFilterWeights();  //!< see filter.h
};

bool checkHoleFillingParams(const HoleFillingParams& params, QString* error = nullptr);

// False with *error (and nothing changed) when a parameter is out of range.
bool fillHoles(NarrowBand& band, const HoleFillingParams& params, QString* error = nullptr);

// Blending weight of a cell at distance d (world) from the nearest rim cell:
// (1 - s^2 / 10)^2 with s = d / w for d < w, the expansion width w in world
// units, else 0. 0 without rims.
double blendWeight(NarrowBand& band, const OctreeNode* cell);
